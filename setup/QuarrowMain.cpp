// quarrow: upgrades the master database and every site database to the layout of the templates in the data root.
// With a display it shows its window and starts at once; without one the same lines go to standard output. Exits 0
// when the master and every site that has a folder were upgraded, else 1.
#include <QApplication>
#include <iostream>

#include "setup/Display.h"
#include "setup/QuarrowWindow.h"

int main(int argc, char** argv)
{
    if (!setup::HasDisplay()) {
        quarrow::TUpgradeView view;
        view.status = [](const std::string& text) { std::cout << text << std::endl; };
        view.progress = [](const std::string& line) { std::cout << line << std::endl; };
        view.errorBox = [](const std::string& text) { std::cerr << text << std::endl; };
        return quarrow::TfrmUpgrade(view).Run();
    }
    QApplication app(argc, argv);
    quarrow::TfrmUpgradeWindow window;
    window.show();
    app.exec();
    return window.ExitStatus();
}
