// marrowick: ends at once when the web server is present; otherwise shows how to make it present, until "Done"
// finds it or the window is closed. Exits 0 in every case.
#include <QApplication>
#include <iostream>

#include "setup/Display.h"
#include "platform/Paths.h"
#include "setup/MarrowickWindow.h"

int main(int argc, char** argv)
{
    const setup::TMarrowick controller;
    if (controller.Start()) return setup::TMarrowick::ExitCode();
    if (!setup::HasDisplay()) {
        std::cerr << setup::TMarrowick::kHeading1 << '\n' << setup::TMarrowick::kHeading2 << '\n';
        return setup::TMarrowick::ExitCode();
    }
    QApplication app(argc, argv);
    setup::TMarrowickWindow window(controller, platform::ExecutableFolder());
    window.show();
    app.exec();
    return setup::TMarrowick::ExitCode();
}
