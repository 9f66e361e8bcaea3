#pragma once
// The setup wizard's window (Qt widgets): it shows what the controller TfrmMain decides and forwards the buttons.
#include <QMainWindow>
#include <functional>
#include <memory>

#include "setup/Wizard.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace ostrevin {

class TOstrevinWindow : public QMainWindow, public TSetupUi {
public:
    // Boxes a test answers itself; empty: Qt's message boxes.
    struct TBoxes {
        std::function<void(const std::string&)> message;
        std::function<bool(const std::string&)> yesNo;
        std::function<void(std::string&, std::string&)> identity;
    };
    // withArguments: the program was started with arguments (then it does not offer to restart the mail service).
    TOstrevinWindow(const std::string& dataRoot, std::function<void(int)> sleep, TBoxes boxes = {},
                    int tickMs = TInitLoop::kTickMs, bool withArguments = false);
    ~TOstrevinWindow() override;

    TfrmMain& Controller() { return *m_controller; }
    int ExitStatus() const { return m_exitStatus; }
    QWidget* Page() const { return m_page; }
    QPushButton* DoneButton() const { return m_done; }
    QPushButton* CancelButton() const { return m_cancel; }
    // Starts the controller and its initialisation timer.
    void StartSetup();

    void Status(int panel, const std::string& text) override;
    void Caption(const std::string& text) override;
    void ShowPage() override;
    void MessageBox(const std::string& text) override;
    bool YesNo(const std::string& text) override;
    void IdentityPrompt(std::string& user, std::string& password) override;
    void ServiceDialog(const std::string& service) override;
    void End(int exitStatus) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Tick();

    TBoxes m_boxes;
    std::unique_ptr<TfrmMain> m_controller;
    QLabel* m_panels[2] = {nullptr, nullptr};
    QWidget* m_page = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
    QPushButton* m_done = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer* m_timer = nullptr;
    bool m_ended = false;
    int m_exitStatus = 8;
};

}  // namespace ostrevin
