/*
 * Tests the main window and the whole program on a WizardBench fixture, which provides the
 * recorded questions, settings, a test server, a card, the pool and the locales. TovWizardDlgTest
 * builds windows directly, writes the user settings file under the bench's folder and scripts the
 * target choice through a ScriptedTargetChooser. TovWizardAppTest runs TovWizardApp::Run end to
 * end, with the packages address pointed at the bench's server and the chooser selecting the
 * bench's card. Questions are answered from queued answers and checked afterwards by caption, text
 * and icon.
 */
#include "tools/kestrova_wizard/ui/page/TovWizardDlg.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "quorvalib/files/Aini.h"
#include "quorvalib/files/ProgramSettings.h"

#include "tools/kestrova_wizard/ui/page/TabInstall.h"
#include "tools/kestrova_wizard/ui/page/TovWizardApp.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "tools/kestrova_wizard/ui/testing/ScriptedTargetChooser.h"
#include "tools/kestrova_wizard/ui/testing/WindowScript.h"
#include "tools/kestrova_wizard/ui/testing/WizardBench.h"
#include "updaterlib/SynchronizationService.h"

namespace kestrova_wizard::ui {
namespace {

using wizard::RunMode;

class TovWizardDlgTest : public testing::WizardBench {
protected:
    // Each window gets the bench's settings, which it does not own.
    std::unique_ptr<TovWizardDlg> Window(std::vector<std::string> arguments) {
        return std::make_unique<TovWizardDlg>(std::move(arguments), settings.get());
    }
    void WriteUserSettings(const std::string& content) {
        // The user settings file the wizard reads under the bench's folder; each test writes it
        // before the code under test reads it.
        const std::string path = folder / "config/Quorva Software";
        std::filesystem::create_directories(path);
        WriteFileContent(path + "/Quorva GPS NavigationWizard.ini", content);
    }
    static QPushButton* Button(const QWidget& window, const char* name) {
        return window.findChild<QPushButton*>(name);
    }

    testing::ScriptedTargetChooser chooser;
};

// Four arguments with "install" as the mode are invalid: one critical error is asked, the chooser
// is never called and the window is never shown.
TEST_F(TovWizardDlgTest, InvalidParametersSayWhyAndEndWithoutTheWindow) {
    auto window = Window({"tovwizard", "install", "x", "1031"});
    EXPECT_FALSE(window->Initialize());
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].icon, QMessageBox::Critical);
    EXPECT_EQ(questions.asked[0].caption, Text("MB_CAP_ERROR"));
    EXPECT_EQ(questions.asked[0].text, Text("MB_TEXT_INVPARAMCOUNT"));
    EXPECT_FALSE(questions.asked[0].text.isEmpty());
    EXPECT_TRUE(chooser.calls.empty());
    EXPECT_FALSE(window->isVisible());
}

// The rows trace the language choice. A numeric fourth argument wins: 1033 over the setting's
// 1029. A non-number such as "czech" falls back to 1033. With too few arguments the mode is normal
// and the setting's 1029 is used. An extra fifth argument still gives install-only mode.
TEST_F(TovWizardDlgTest, LanguageFromTheCommandLineTheSettingOrTheLocale) {
    const struct {
        std::vector<std::string> arguments;
        const char* userSettings;
        RunMode mode;
        int32_t language;
    } cases[] = {
        {{"tovwizard"}, "Language=1029\n", RunMode::kNormal, 1029},
        {{"tovwizard", "only_install", "x", "1033"}, "Language=1029\n", RunMode::kInstallOnly, 1033},
        {{"tovwizard", "only_install", "x", "czech"}, "Language=1029\n", RunMode::kInstallOnly, 1033},
        {{"tovwizard", "only_install"}, "Language=1029\n", RunMode::kNormal, 1029},
        {{"tovwizard", "only_install", "x", "1029", "more"}, "", RunMode::kInstallOnly, 1029},
    };
    for (const auto& c : cases) {
        WriteUserSettings(c.userSettings);
        auto window = Window(c.arguments);
        ASSERT_TRUE(window->Initialize()) << c.arguments.size();
        EXPECT_EQ(window->RunMode(), c.mode);
        EXPECT_EQ(window->LanguageId(), c.language);
        EXPECT_EQ(Button(*window, "installModeButton")->text(), Text("DLG_TOV_INSTALL"));
    }
    // The last window speaks Czech.
    EXPECT_EQ(Text("DLG_TOV_INSTALL"), QString::fromUtf8("Instalace"));
    // Every window asks for a target once; the first call is checked for its arguments.
    ASSERT_EQ(chooser.calls.size(), std::size(cases));
    EXPECT_TRUE(chooser.calls[0].quitOnCancel);
    EXPECT_EQ(chooser.calls[0].required, 0);
}

TEST_F(TovWizardDlgTest, ACancelledTargetChoiceEndsTheStart) {
    // A cancelled choice makes Initialize return false before the install page is created.
    chooser.answer = TargetChooser::Result::kCancelled;
    auto window = Window({"tovwizard"});
    EXPECT_FALSE(window->Initialize());
    EXPECT_EQ(window->InstallPage(), nullptr);
}

TEST_F(TovWizardDlgTest, ModeButtonsArePressedWithThePagesMode) {
    auto window = Window({"tovwizard"});
    ASSERT_TRUE(window->Initialize());
    window->show();
    TabInstall* page = window->InstallPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    QPushButton* install = Button(*window, "installModeButton");
    QPushButton* uninstall = Button(*window, "uninstallModeButton");
    EXPECT_TRUE(install->isChecked());
    EXPECT_FALSE(uninstall->isChecked());

    // The click runs _OnUninstall and then ShowPage, which redraws both buttons from the page's
    // mode.
    uninstall->click();
    EXPECT_TRUE(page->UninstallMode());
    EXPECT_FALSE(install->isChecked());
    EXPECT_TRUE(uninstall->isChecked());
    install->click();
    EXPECT_FALSE(page->UninstallMode());
    EXPECT_TRUE(install->isChecked());
    install->click();  // pressing it again keeps it pressed
    EXPECT_TRUE(install->isChecked());
}

TEST_F(TovWizardDlgTest, TheExitQuestionAnsweredNoKeepsEverything) {
    auto window = Window({"tovwizard"});
    ASSERT_TRUE(window->Initialize());
    window->show();
    // One queued answer per question; close() goes through closeEvent, which ignores the event
    // after No.
    questions.answers = {QMessageBox::No};
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].caption, Text("MB_CAP_TOV"));
    EXPECT_EQ(questions.asked[0].text, Text("MB_TEXT_Q_INSTEND"));
    EXPECT_EQ(questions.asked[0].icon, QMessageBox::Question);

    questions.answers = {QMessageBox::Yes};
    // Escape calls reject, which asks the same question; Yes ends the dialog with result 2.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), TovWizardDlg::kExitConfirmed);
}

// Three user files: a key alone keeps the program's address, an address alone keeps the program's
// key, and neither gives null.
TEST_F(TovWizardDlgTest, TheUsersServerAndPublisherKeyOverrideTheProgramsOwn) {
    using updaterlib::SynchronizationService;
    // A literal publisher key, written into the user's settings and read back unchanged.
    const char* key = "8/nNyRV/D5vdOi86zbVSlazuUiv1WGA46kr+cKvE+nI=";
    const auto value = [](const Aini& ini, const char* name) {
        return ini.ReadString(SynchronizationService::kSection, name).str();
    };
    const std::string programUrl =
        value(quorvalib::files::GetSettings(), SynchronizationService::kPackagesUrlKey);

    WriteUserSettings(std::string("[Updater]\nPublicKey=") + key + "\n");
    std::unique_ptr<Aini> settings = TovWizardApp::ServerSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(value(*settings, SynchronizationService::kPublicKeyKey), key);
    EXPECT_EQ(value(*settings, SynchronizationService::kPackagesUrlKey), programUrl);

    WriteUserSettings("[Updater]\nPackagesUrl=http://mirror.example/catalogue\n");
    settings = TovWizardApp::ServerSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(value(*settings, SynchronizationService::kPackagesUrlKey),
              "http://mirror.example/catalogue");
    EXPECT_EQ(value(*settings, SynchronizationService::kPublicKeyKey),
              value(quorvalib::files::GetSettings(), SynchronizationService::kPublicKeyKey));

    WriteUserSettings("Language=1029\n");
    EXPECT_EQ(TovWizardApp::ServerSettings(), nullptr);  // the program's settings as they are
}

// The whole program in this process: the exit code follows how the main window ended.
class TovWizardAppTest : public testing::WizardBench {
protected:
    void SetUp() override {
        testing::WizardBench::SetUp();
        // Points every run's package address at the bench's server; TearDown removes the variable
        // again.
        setenv("TOV_PACKAGES_URL", server.Url("/catalogue").c_str(), 1);
        // The scripted chooser selects the bench's card as the target drive.
        chooser.action = [this] {
            kestrova_wizard::LogicalDrive drive;
            ASSERT_TRUE(kestrova_wizard::FindDrive(kestrova_wizard::ListRemovableDrives(),
                                                   Astring(card), drive));
            kestrova_wizard::SelectDrive(drive);
        };
    }
    void TearDown() override {
        testing::WizardBench::TearDown();
        unsetenv("TOV_PACKAGES_URL");
    }

    testing::ScriptedTargetChooser chooser;
};

// Closes the main window through its close box once it is on screen.
class CloseWhenShown : public QObject {
public:
    CloseWhenShown() { qApp->installEventFilter(this); }
    ~CloseWhenShown() override { qApp->removeEventFilter(this); }

protected:
    // The close is queued, so it runs after the show event has been handled; the QPointer skips it
    // if the window is already destroyed.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<TovWizardDlg*>(object)) {
            QPointer<QWidget> window = qobject_cast<QWidget*>(object);
            QMetaObject::invokeMethod(
                window, [window] { if (window) window->close(); }, Qt::QueuedConnection);
        }
        // Returning false lets every event go on to its object.
        return false;
    }
};

TEST_F(TovWizardAppTest, StartsOnTheCardInstallsAndEndsWithTheExitQuestion) {
    // The program makes its own pool and translations.
    pool.reset();
    locales.reset();
    // Runs when the widget named tovWizardDlg appears.
    testing::WindowScript script;
    script.On("tovWizardDlg", [this](QWidget* window) {
        auto* page = window->findChild<TabInstall*>();
        // Waits for the package grid to fill from the server before picking map-a; if it never
        // fills, the window is only closed.
        if (page && testing::WaitFor([&] { return page->Grid()->topLevelItemCount() > 0; })) {
            EXPECT_TRUE(page->Grid()->ToggleRow(RowOf(*page->Grid(), "map-a")));
            page->findChild<QPushButton*>("installButton")->click();
            EXPECT_TRUE(window->isVisible());  // shown again after the installation
        }
        window->close();
    });
    // The single Yes answers the exit question asked by window->close().
    questions.answers = {QMessageBox::Yes};
    EXPECT_EQ(TovWizardApp({"tovwizard"}).Run(), TovWizardApp::kExitConfirmed);
    EXPECT_TRUE(script.Done());
    // The main window is back, busy, while the package list goes back to the card; the
    // result comes over it.
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"TovWizardDlg", "DlgInstall",
                                                       "TovWizardDlg", "InstSuccessDialog"}));
    // The card's status entry for map-a and the copied file's content show that the installation
    // reached the card.
    EXPECT_EQ(CardStatusOf("map-a"), "4");
    EXPECT_EQ(ReadFileContent(OnCard("map-a/a2.dat")), "second file of a");
}

TEST_F(TovWizardAppTest, ExitCodeOneAfterTheExitQuestionZeroOtherwise) {
    pool.reset();
    locales.reset();
    // Every window in this test closes itself once it is shown.
    CloseWhenShown closer;
    questions.answers = {QMessageBox::Yes};
    EXPECT_EQ(TovWizardApp({"tovwizard"}).Run(), TovWizardApp::kExitConfirmed);
    ASSERT_EQ(chooser.calls.size(), 1u);
    EXPECT_EQ(questions.asked.size(), 1u);

    // Four arguments with an unknown mode are invalid: Run returns 0 after an error is asked.
    EXPECT_EQ(TovWizardApp({"tovwizard", "a", "b", "c"}).Run(), 0);
    ASSERT_EQ(questions.asked.size(), 2u);
    EXPECT_EQ(questions.asked[1].caption, "Error");

    // A cancelled target choice also ends with 0, and no window ever appears for the closer.
    chooser.answer = TargetChooser::Result::kCancelled;
    EXPECT_EQ(TovWizardApp({"tovwizard"}).Run(), 0);
}

}  // namespace
}  // namespace kestrova_wizard::ui
