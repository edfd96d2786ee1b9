/*
 * Prepares the process for the wizard, runs its main window and then releases everything in
 * reverse order. ServerSettings copies the program settings and lays three values over the copy:
 * the packages address (a non-empty TOV_PACKAGES_URL first, then the user's setting), the user's
 * proxy and the user's publisher key. It returns null when none of them is set. Run sets the
 * working directory, starts libcurl, and installs a connect question and a target chooser only
 * when none is present. It then creates the thread pool and the locale manager, hands the server
 * settings to TovWizardDlg and waits on its finished signal. Afterwards it removes only what it
 * installed and maps the window's result to the exit code.
 */
#include "tools/kestrova_wizard/ui/page/TovWizardApp.h"

#include <curl/curl.h>

#include <QDir>
#include <QEventLoop>
#include <cstdlib>

#include "common/debug/Log.h"
#include "common/debug/LogChannel.h"
#include "quorvalib/files/Aini.h"
#include "quorvalib/files/ProgramSettings.h"
#include "quorvalib/localization/LocaleManager.h"
#include "quorvalib/system/AthrMan.h"
#include "tools/kestrova_wizard/app/DataFolder.h"
#include "tools/kestrova_wizard/app/UserSettings.h"
#include "tools/device_link/RemoteApi.h"
#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/dialogs/WizardConnectQuestion.h"
#include "tools/kestrova_wizard/ui/page/TovWizardDlg.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "tools/kestrova_wizard/ui/steps/DialogTargetChooser.h"
#include "tools/curl_http/ProxyChoice.h"
#include "updaterlib/SynchronizationService.h"

TOV_DEFINE_LOG_CHANNEL(TovWizardApp);

namespace kestrova_wizard::ui {

TovWizardApp::TovWizardApp(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {}

TovWizardApp::~TovWizardApp() = default;

std::unique_ptr<Aini> TovWizardApp::ServerSettings() {
    return ServerSettings(wizard::UserSettings());
}

std::unique_ptr<Aini> TovWizardApp::ServerSettings(const wizard::UserSettings& user) {
    using updaterlib::SynchronizationService;
    std::string url = user.PackagesUrl();
    // A variable that is set but empty is ignored, just like an unset one, so the user's address
    // stays.
    if (const char* variable = std::getenv("TOV_PACKAGES_URL"); variable && *variable) {
        url = variable;
    }
    // With nothing to override, null tells the caller to use the program settings unchanged; the
    // test expects exactly this for a file holding only Language.
    if (url.empty() && user.PublicKey().empty() && user.Proxy().empty()) return nullptr;
    auto settings = std::make_unique<Aini>(Astring());
    // The program settings are copied through their text, so the overrides below change only this
    // copy.
    settings->LoadFromText(quorvalib::files::GetSettings().SaveText());
    if (!url.empty()) {
        settings->SetValue(SynchronizationService::kSection, SynchronizationService::kPackagesUrlKey,
                           url);
    }
    // The user's proxy wins over the one beside the program.
    if (!user.Proxy().empty()) {
        settings->SetValue(kestrova_wizard::ProxyChoice::kSection,
                           kestrova_wizard::ProxyChoice::kSettingKey, user.Proxy());
    }
    if (!user.PublicKey().empty()) {
        settings->SetValue(SynchronizationService::kSection, SynchronizationService::kPublicKeyKey,
                           user.PublicKey());
    }
    return settings;
}

int TovWizardApp::Run() {
    // Relative paths opened later resolve against the program's directory rather than the
    // directory the process was launched from.
    QDir::setCurrent(QString::fromStdString(quorvalib::files::ProgramDirectory().str()));
    // The network library stands where the sockets were started.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        TOV_LOG_ERROR(TovWizardApp, "TovWizardApp::Run: the network library did not start.");
        Questions::Current().Ask(nullptr, QMessageBox::Critical, kWindowTitle, "Windows",
                                 QMessageBox::Ok, QMessageBox::Ok);
        // Returns 0, not kExitConfirmed, so a failed start never looks like a confirmed exit.
        return 0;
    }

    // The user is asked while a device does not answer, unless someone else answers already.
    std::shared_ptr<ConnectQuestion> connectQuestion;
    // connectQuestion stays null when another question is already set, so the cleanup at the end
    // clears only the one made here.
    if (!GetConnectQuestion()) {
        connectQuestion = std::make_shared<WizardConnectQuestion>();
        SetConnectQuestion(connectQuestion);
    }
    // A chooser installed beforehand, such as a test's scripted one, is left in place, and
    // dialogs_ stays null.
    if (!TargetChooser::Installed()) {
        dialogs_ = std::make_unique<DialogTargetChooser>();
        TargetChooser::Install(dialogs_.get());
    }
    // Without the library only cards and drives can be chosen.
    LoadRemoteApi();
    int result = 0;
    {
        // The pool and the locale manager are made before the window and released after it, pool
        // first, when this block ends.
        auto pool = std::make_unique<AthrMan>();
        auto locales = std::make_unique<quorvalib::localization::LocaleManager>(
            Astring(wizard::DataFolder()));
        // May be null; the window passes it to the install page without taking ownership.
        const std::unique_ptr<Aini> settings = ServerSettings();
        {
            TovWizardDlg window(arguments_, settings.get());
            if (window.Initialize()) {
                // Not exec(): the install page hides the window during an installation, and
                // hiding a dialog ends its exec().
                QEventLoop loop;
                QObject::connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
                window.show();
                loop.exec();
                // Read after the loop ends; a window whose Initialize failed leaves result at 0.
                result = window.result();
            }
        }
        pool.reset();
        locales.reset();
    }
    // The chooser is uninstalled here, before dialogs_ is destroyed with this object, so it never
    // points at freed dialogs.
    if (dialogs_) TargetChooser::Install(nullptr);
    if (connectQuestion) SetConnectQuestion(nullptr);
    // The dialog's result 2 becomes the process's 1; every other ending, including a failed
    // Initialize, gives 0.
    return result == TovWizardDlg::kExitConfirmed ? kExitConfirmed : 0;
}

}  // namespace kestrova_wizard::ui
