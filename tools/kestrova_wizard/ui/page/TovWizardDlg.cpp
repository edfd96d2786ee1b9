/*
 * Builds the main window's widgets in the constructor and leaves everything that reads the command
 * line, the language or the user to Initialize. Initialize must run before show. It sets the run
 * mode, selects the language in the locale manager and in Qt, and asks the TargetChooser for a
 * target. Only after that does it create the install page inside the page area. ShowPage and the
 * two mode slots keep the checked state of the Install and Uninstall buttons in line with the
 * page's UninstallMode. Both the close box and Escape go through the exit question, and only a yes
 * ends the dialog with kExitConfirmed.
 */
#include "tools/kestrova_wizard/ui/page/TovWizardDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "quorvalib/files/ProductVersion.h"
#include "quorvalib/localization/LocaleManager.h"
#include "tools/kestrova_wizard/app/LanguageChoice.h"
#include "tools/kestrova_wizard/app/UserSettings.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/page/TabInstall.h"
#include "tools/kestrova_wizard/ui/shared/Banner.h"
#include "tools/kestrova_wizard/ui/shared/DialogUnits.h"
#include "tools/kestrova_wizard/ui/shared/Images.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "tools/kestrova_wizard/ui/steps/TargetChooser.h"

namespace kestrova_wizard::ui {

TovWizardDlg::TovWizardDlg(std::vector<std::string> arguments, Aini* settings, QWidget* parent)
    : QDialog(parent), arguments_(std::move(arguments)), settings_(settings) {
    setObjectName("tovWizardDlg");
    // Registers the image resources before the banner and the window icon use them.
    LoadImages();
    // All sizes below are in the templates' dialog units, so the layout follows the font.
    const DialogUnits units(font());

    // Children belong to the window (Qt parent ownership).
    install_ = new QPushButton(this);
    install_->setObjectName("installModeButton");
    uninstall_ = new QPushButton(this);
    uninstall_->setObjectName("uninstallModeButton");
    // Flat checkable buttons act as mode tabs; with autoDefault off, neither becomes the default
    // button when it takes focus.
    for (QPushButton* button : {install_, uninstall_}) {
        button->setFlat(true);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setMinimumSize(units.Size(75, 19));
    }
    version_ = new QLabel(this);
    version_->setObjectName("versionLabel");
    version_->setAlignment(Qt::AlignHCenter);
    pageArea_ = new QWidget(this);
    pageArea_->setObjectName("pageArea");
    new QVBoxLayout(pageArea_);  // owned by the page area
    pageArea_->layout()->setContentsMargins(0, 0, 0, 0);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(units.X(3), units.Y(9), 0, 0);
    buttons->setSpacing(units.Y(2));
    buttons->addWidget(install_);
    buttons->addWidget(uninstall_);
    buttons->addWidget(version_);
    buttons->addStretch(1);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, units.X(6), units.Y(6));
    body->setSpacing(units.X(6));
    body->addLayout(buttons);
    body->addWidget(pageArea_, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(units.Y(1));
    outer->addWidget(new Banner(this));
    outer->addLayout(body, 1);
    resize(units.Size(343, 220));  // grown to what the page needs once it is made

    connect(install_, &QPushButton::clicked, this, &TovWizardDlg::_OnInstall);
    connect(uninstall_, &QPushButton::clicked, this, &TovWizardDlg::_OnUninstall);
}

TovWizardDlg::~TovWizardDlg() = default;

bool TovWizardDlg::Initialize() {
    setWindowIcon(QIcon(kProgramIcon));

    const wizard::StartArguments start = wizard::ReadStartArguments(arguments_);
    Astring version;
    // The version label stays empty when the product version cannot be read.
    version_->setText(quorvalib::files::GetProductVersion(version)
                          ? QString::fromStdString(version.str())
                          : QString());
    const wizard::UserSettings user;
    // The command line beats the user setting; in the test a fourth argument of 1033 wins over a
    // setting of 1029.
    languageId_ = wizard::ChooseLanguage(start, user.Language(), wizard::UserLocaleName());
    setWindowTitle(kWindowTitle);

    // Returns before runMode_ is applied and before any target is asked for, so RunMode() stays
    // kUnknown.
    if (start.invalid) {
        Tell(this, QMessageBox::Critical, "MB_CAP_ERROR", "MB_TEXT_INVPARAMCOUNT");
        return false;
    }
    runMode_ = start.runMode;
    wizard::SetCurrentRunMode(runMode_);
    if (auto* locales = quorvalib::localization::LocaleManager::Instance()) {
        // The manager returns the language it actually selected, which replaces the one requested.
        languageId_ = static_cast<int32_t>(locales->SetLanguage(static_cast<uint32_t>(languageId_)));
    }
    InstallQtTranslations(static_cast<uint32_t>(languageId_));

    // The test records true as quitOnCancel and 0 as required; any answer other than confirmed
    // ends the start minimized with no install page.
    if (TargetChooser::Current().Choose(true, 0, this) != TargetChooser::Result::kConfirmed) {
        showMinimized();
        return false;
    }

    // Created only after a confirmed target, so installPage_ stays null otherwise; the mode slots
    // check for that.
    installPage_ = new TabInstall(settings_, pageArea_);  // a child of the page area
    installPage_->hide();
    pageArea_->layout()->addWidget(installPage_);
    pages_ = {installPage_};
    // Grows the window to fit the page but never shrinks it below the constructor's size.
    resize(size().expandedTo(sizeHint()));
    install_->setText(Text("DLG_TOV_INSTALL"));
    uninstall_->setText(Text("DLG_TOV_UNINSTALL"));
    ShowPage(kInstallPage, installPage_);

    // Without a package database, install mode is forced and the buttons are redrawn to match it.
    if (HasPackageDatabase() == PackageDatabasePresence::kAbsent) {
        installPage_->SetMode(false);
        ShowPage(kInstallPage, installPage_);
    }
    return true;
}

void TovWizardDlg::ShowPage(int index, QWidget* page) {
    for (QWidget* each : pages_) each->hide();
    page->show();
    if (page == installPage_) {
        install_->setChecked(!installPage_->UninstallMode());
        uninstall_->setChecked(installPage_->UninstallMode());
        install_->update();
        uninstall_->update();
    }
    // An index out of range still shows the page but leaves currentPage_ unchanged.
    if (index >= 0 && index < static_cast<int>(pages_.size())) currentPage_ = index;
}

void TovWizardDlg::_OnInstall() {
    if (!installPage_) return;
    installPage_->SetMode(false);
    ShowPage(kInstallPage, installPage_);
}

void TovWizardDlg::_OnUninstall() {
    if (!installPage_) return;
    installPage_->SetMode(true);
    ShowPage(kInstallPage, installPage_);
}

bool TovWizardDlg::_AskExit() { return AskYesNo(this, "MB_CAP_TOV", "MB_TEXT_Q_INSTEND"); }

void TovWizardDlg::closeEvent(QCloseEvent* event) {
    // The event is always ignored; on a yes, done hides the window itself, and on a no the window
    // stays open.
    event->ignore();
    if (_AskExit()) done(kExitConfirmed);
}

void TovWizardDlg::reject() {
    // Escape arrives here; on a no, QDialog::reject is never called, so the dialog stays.
    if (_AskExit()) done(kExitConfirmed);
}

}  // namespace kestrova_wizard::ui
