// marrowick: ends at once when the web server is present; otherwise shows how to make it present, until "Done"
// finds it or the window is closed. Exits 0 in every case.
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "platform/Paths.h"
#include "setup/MarrowickWindow.h"

namespace {

bool HasDisplay()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const setup::TMarrowick controller;
    if (controller.Start()) return setup::TMarrowick::ExitCode();
    if (!HasDisplay()) {
        std::cerr << setup::TMarrowick::kHeading1 << '\n' << setup::TMarrowick::kHeading2 << '\n';
        return setup::TMarrowick::ExitCode();
    }
    QApplication app(argc, argv);
    setup::TMarrowickWindow window(controller, platform::ExecutableFolder());
    window.show();
    app.exec();
    return setup::TMarrowick::ExitCode();
}
