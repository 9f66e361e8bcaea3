#pragma once
// The window of the web-server presence check (Qt widgets).
#include <QDialog>
#include <functional>

#include "setup/Marrowick.h"

class QTabWidget;

namespace setup {

class TMarrowickWindow : public QDialog {
public:
    // errorBox shows the "not installed" box; a test gives its own.
    TMarrowickWindow(const TMarrowick& controller, const std::string& pageFolder,
                     std::function<void(const QString&)> errorBox = {});

    QTabWidget* Tabs() const { return m_tabs; }
    // "Done": the test again; present closes the window, absent shows the error box.
    void PressDone();

private:
    const TMarrowick& m_controller;
    std::function<void(const QString&)> m_errorBox;
    QTabWidget* m_tabs = nullptr;
};

}  // namespace setup
