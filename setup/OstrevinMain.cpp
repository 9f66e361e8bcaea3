// ostrevin: the server setup. With the path of an existing setup INI it configures the server unattended (status
// texts on standard output, quorlauto.log in the data root) and exits 0, or 1 after a critical error. Without one
// it shows the wizard; leaving the wizard exits 8.
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/Registry.h"
#include "setup/AutoSetup.h"
#include "setup/Display.h"
#include "setup/OstrevinWindow.h"

int main(int argc, char** argv)
{
    auto sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    std::error_code error;
    if (argc > 1 && std::filesystem::is_regular_file(argv[1], error)) {
        ostrevin::TAutoSetup setup(argv[1], sleep, [](const std::string& text) { std::cout << text << std::endl; });
        return setup.Run();
    }
    if (!setup::HasDisplay()) {
        std::cerr << "ostrevin: no display for the wizard; give the path of a setup INI file to run unattended\n";
        return 1;
    }
    QApplication app(argc, argv);
    ostrevin::TOstrevinWindow window(platform::RegReadString(platform::kControlKey, "DataPath"), sleep, {},
                                     ostrevin::TInitLoop::kTickMs, argc > 1);
    window.show();
    window.StartSetup();
    app.exec();
    return window.ExitStatus();
}
