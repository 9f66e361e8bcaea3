#pragma once
// The window of the database upgrade (Qt widgets): it shows the run and starts it 100 ms after it is shown.
#include <QDialog>
#include <functional>

#include "setup/Quarrow.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace quarrow {

class TfrmUpgradeWindow : public QDialog {
public:
    // dataRoot as for TfrmUpgrade; errorBox shows a master failure (a test gives its own). When the run ends the
    // window closes with the run's exit status as its result, unless the master failed: then it stays open with
    // "Started" disabled until it is closed.
    explicit TfrmUpgradeWindow(std::string dataRoot = "", std::function<void(const QString&)> errorBox = {});

    QLabel* Status() const { return m_status; }
    QListWidget* Sites() const { return m_sites; }
    QListWidget* Progress() const { return m_progress; }
    QPushButton* Started() const { return m_started; }
    int ExitStatus() const { return m_exitStatus; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RunOnce();

    std::string m_dataRoot;
    std::function<void(const QString&)> m_errorBox;
    QLabel* m_status = nullptr;
    QPushButton* m_started = nullptr;
    QListWidget* m_sites = nullptr;
    QListWidget* m_progress = nullptr;
    bool m_ran = false;
    int m_exitStatus = 1;
};

}  // namespace quarrow
