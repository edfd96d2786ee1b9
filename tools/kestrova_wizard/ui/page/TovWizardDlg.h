#pragma once

// The wizard's main window: the banner, the Install and Uninstall buttons on the left (drawn
// pressed with the install page's mode), the program's version under them, and the install
// page on the right. It reads the command line and the language, lets the user choose the
// target before anything else is shown, and asks before the program ends.
//
//   TovWizardDlg window(arguments, settings);
//   if (window.Initialize()) window.show();   // ... finished(2): the user confirmed the exit
//
// It is run by waiting for finished(), not by exec(): the install page hides it while an
// installation runs.

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kestrova_wizard/app/CommandLine.h"

class Aini;
class QLabel;
class QPushButton;
class QWidget;

namespace kestrova_wizard::ui {

class TabInstall;

class TovWizardDlg : public QDialog {
    Q_OBJECT
public:
    // The result when the user confirmed the exit question.
    static constexpr int kExitConfirmed = 2;
    static constexpr int kInstallPage = 0;

    // `arguments` is the command line, the program first; `settings` is handed to the install
    // page (not owned).
    TovWizardDlg(std::vector<std::string> arguments, Aini* settings, QWidget* parent = nullptr);
    ~TovWizardDlg() override;

    // The start-up: command line, language, target choice, install page. False when the
    // program ends without the user working in the window (invalid parameters, the target
    // choice cancelled).
    bool Initialize();

    wizard::RunMode RunMode() const { return runMode_; }
    // The language requested, and after the selection the one in use.
    int32_t LanguageId() const { return languageId_; }
    TabInstall* InstallPage() const { return installPage_; }

    // Shows the page and draws the mode buttons to match the install page's mode.
    void ShowPage(int index, QWidget* page);

    // Escape asks the exit question like the close box.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _OnInstall();
    void _OnUninstall();
    bool _AskExit();

    const std::vector<std::string> arguments_;
    Aini* const settings_;
    wizard::RunMode runMode_ = wizard::RunMode::kUnknown;
    int32_t languageId_ = -1;
    int currentPage_ = -1;
    std::vector<QWidget*> pages_;  // children of the page area

    // Children of the window (Qt parent ownership).
    QPushButton* install_;
    QPushButton* uninstall_;
    QLabel* version_;
    QWidget* pageArea_;
    TabInstall* installPage_ = nullptr;
};

}  // namespace kestrova_wizard::ui
