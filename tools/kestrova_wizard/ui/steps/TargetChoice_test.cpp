/*
 * Exercises the two target-choice steps, the mount-table watcher, the connect question and
 * RunTargetChoice against a FakeLister whose drives, volumes and call counts each test sets and
 * reads. The fixture loads English texts, answers message boxes from a scripted queue that it also
 * records, and first makes /old/ the selected target. That lets tests check that a refused,
 * backed-out or cancelled choice leaves /old/ in place. Whole runs of RunTargetChoice are driven
 * by WindowScript handlers keyed by window name, each taken in turn as a window of that name
 * opens, clicking the step's buttons.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "quorvalib/files/TestTempFolder.h"
#include "tools/install_target/SelectedTarget.h"
#include "tools/kestrova_wizard/ui/dialogs/WizardConnectQuestion.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep1.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep2.h"
#include "tools/kestrova_wizard/ui/steps/MountTableWatcher.h"
#include "tools/kestrova_wizard/ui/steps/RunTargetChoice.h"
#include "tools/kestrova_wizard/ui/steps/TargetLister.h"
#include "tools/kestrova_wizard/ui/testing/Accessibility.h"
#include "tools/kestrova_wizard/ui/testing/ScriptedQuestions.h"
#include "tools/kestrova_wizard/ui/testing/UiTest.h"
#include "tools/kestrova_wizard/ui/testing/WindowScript.h"

namespace kestrova_wizard::ui {
namespace {

using testing::Click;
using testing::WindowScript;

// Mebibyte: the MB and GB in expected texts count in this unit, so 64000 * kMB shows as 62.5 GB
// (64000 / 1024).
constexpr uint64_t kMB = 1024 * 1024;

// Drives and device volumes as a test sets them.
class FakeLister : public TargetLister {
public:
    bool RemoteApiAvailable() override { return remoteApi; }
    // Counts every drive listing, so a test can tell whether a step listed again.
    std::vector<LogicalDrive> Drives() override {
        ++driveLists;
        return drives;
    }
    // Counts device listings; returning volumes as set, including nullopt.
    std::optional<std::vector<DeviceVolume>> DeviceVolumes() override {
        ++deviceLists;
        return volumes;
    }
    // Only records the index so tests can check which volume Next selected.
    void SelectDeviceVolume(size_t index) override { selectedVolume = index; }

    bool remoteApi = true;
    std::vector<LogicalDrive> drives;
    // An empty list is a reachable device with no volumes; std::nullopt means the user gave up
    // connecting.
    std::optional<std::vector<DeviceVolume>> volumes = std::vector<DeviceVolume>{};
    int deviceLists = 0;
    int driveLists = 0;
    std::optional<size_t> selectedVolume;
};

// The root serves as both letter and root; the default total of 64000 MB is the 62.5 GB in the
// expected items.
LogicalDrive Drive(const char* root, uint64_t freeBytes, uint64_t totalBytes = 64000 * kMB) {
    LogicalDrive drive;
    drive.letter = root;
    drive.root = root;
    drive.freeBytes = freeBytes;
    drive.totalBytes = totalBytes;
    return drive;
}

// Yields "<missing>" when no such label exists, so the comparison fails instead of dereferencing
// null.
QString LabelOf(const QWidget& w, const char* name) {
    const auto* label = w.findChild<QLabel*>(name);
    return label ? label->text() : "<missing>";
}

class TargetChoiceTest : public ::testing::Test {
protected:
    // Before each test /old/ becomes the selected target; tests that end without confirming check
    // that it is still there.
    void SetUp() override { SelectDrive(Drive("/old/", 1)); }

    // required is signed, and a negative value frees space; a null mainWindow means the start-up
    // choice, where closing asks first.
    TargetChoiceContext Context(int64_t required = 0, QWidget* mainWindow = nullptr) {
        return {&lister, required, mainWindow};
    }

    std::unique_ptr<quorvalib::localization::LocaleManager> locales =
        testing::LoadLocales(testing::kEnglish);
    testing::ScriptedQuestions questions;
    FakeLister lister;
};

// Runs once without and once with the device link: the device radio is enabled, and its
// explanation label hidden, exactly when remoteApi is true.
TEST_F(TargetChoiceTest, StepOneOffersTheDeviceOnlyWithTheRemoteApi) {
    for (const bool remoteApi : {false, true}) {
        lister.remoteApi = remoteApi;
        DlgInstStep1 step1(Context());
        step1.show();
        EXPECT_EQ(step1.windowTitle(), "Quorva Wizard");
        EXPECT_EQ(LabelOf(step1, "questionLabel"), "Choose how to install Quorva GPS Navigation");
        EXPECT_EQ(LabelOf(step1, "cardLabel"), "on a memory card");
        auto* device = step1.findChild<QRadioButton*>("deviceRadio");
        EXPECT_EQ(device->text(), "directly on the device");
        EXPECT_EQ(device->isEnabled(), remoteApi);
        EXPECT_EQ(step1.findChild<QLabel*>("remoteApiRequiredLabel")->isVisible(), !remoteApi);
        EXPECT_TRUE(step1.findChild<QRadioButton*>("cardRadio")->isChecked());
        // With required 0, step 1 hides Back; the later step built with 5 MB required shows it.
        EXPECT_FALSE(step1.findChild<QPushButton*>("backButton")->isVisible());  // nothing required
    }
    DlgInstStep1 later(Context(5 * kMB));
    later.show();
    EXPECT_TRUE(later.findChild<QPushButton*>("backButton")->isVisible());
}

TEST_F(TargetChoiceTest, CzechTextsOfBothSteps) {
    // The Czech texts apply while czech lives, replacing the fixture's English for both steps.
    auto czech = testing::LoadLocales(testing::kCzech);
    lister.remoteApi = false;
    DlgInstStep1 step1(Context());
    step1.show();
    EXPECT_EQ(LabelOf(step1, "cardLabel"), QString::fromUtf8("na paměťovou kartu"));
    EXPECT_EQ(LabelOf(step1, "remoteApiRequiredLabel"),
              QString::fromUtf8("Je vyžadována služba pro připojení zařízení."));
    EXPECT_EQ(step1.findChild<QPushButton*>("nextButton")->text(), QString::fromUtf8("&Další"));
    DlgInstStep2 step2(false, Context());
    step2.show();
    // The required-size label is filled after the step is shown, so the test waits for it instead
    // of reading it at once.
    ASSERT_TRUE(testing::WaitFor([&] {
        return LabelOf(step2, "requiredLabel") == QString::fromUtf8("Postačí jakékoli místo.");
    }));
    EXPECT_EQ(LabelOf(step2, "listCaption"), QString::fromUtf8("Vyberte cílové umístění"));
    EXPECT_EQ(step2.findChild<QPushButton*>("backButton")->text(), QString::fromUtf8("Zpět"));
    EXPECT_EQ(step2.findChild<QPushButton*>("refreshButton")->text(),
              QString::fromUtf8("Obnovit seznam cílových umístění"));
}

// Uses the real SystemTargetLister with two temporary folders, joined by a colon in
// TOV_EXTRA_DRIVES.
TEST_F(TargetChoiceTest, DrivesFromTheExtraDrivesVariableAreListedAndChosen) {
    TestTempFolder folder;
    const std::string a = folder / "card-a";
    const std::string b = folder / "card-b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    const std::string extra = a + ":" + b;
    setenv("TOV_EXTRA_DRIVES", extra.c_str(), 1);
    SystemTargetLister system;
    DlgInstStep2 step2(false, {&system, 0, nullptr});
    // The variable is removed right after construction, yet Items() still holds both folders, so
    // the list is built while the step is constructed.
    unsetenv("TOV_EXTRA_DRIVES");
    const QStringList items = step2.Items();
    ASSERT_EQ(items.size(), 2);
    // A folder offered as a drive goes by its name, with its sizes; the path is the tool tip.
    EXPECT_TRUE(items[0].startsWith(QString::fromUtf8("card-a \u2014 "))) << items[0].toStdString();
    EXPECT_TRUE(items[1].startsWith(QString::fromUtf8("card-b \u2014 "))) << items[1].toStdString();
    EXPECT_TRUE(items[0].contains(" free of ")) << items[0].toStdString();

    step2.open();
    Click(&step2, "nextButton");
    // 3 is the result a step ends with when Next accepts the place; the other accepting tests
    // expect the same value.
    EXPECT_EQ(step2.result(), 3);
    const SelectedTarget target = GetSelectedTarget();
    EXPECT_FALSE(target.targetIsDevice);
    // The selected target's root must equal the path of the preselected item.
    EXPECT_EQ(QString::fromStdString(target.selectedDrive.root.str()), step2.SelectedPath());
}

TEST_F(TargetChoiceTest, PreselectionFollowsTheRequiredSize) {
    struct Case {
        bool device;
        uint64_t required;
        const char* expected;
    };
    // Two places of 500 MB and 800 MB free, in this order.
    const char* b = "b \u2014 800 MB free of 62.5 GB";
    const char* a = "a \u2014 500 MB free of 62.5 GB";
    const char* vb = "B \u2014 800 MB free of 1000 MB";
    const char* va = "A \u2014 500 MB free of 1000 MB";
    // Traced: for drives, required 0, 600 MB and 400 MB all preselect the 800 MB place b. For
    // volumes, 0 and 600 MB give B, but 400 MB gives A. With 900 MB nothing fits, and the first
    // item of the sorted list, a or A, is kept.
    for (const Case& c : {Case{false, 0, b}, Case{false, 600 * kMB, b}, Case{false, 400 * kMB, b},
                          Case{true, 0, vb}, Case{true, 600 * kMB, vb}, Case{true, 400 * kMB, va},
                          Case{false, 900 * kMB, a},  // none: the first item
                          Case{true, 900 * kMB, va}}) {
        // Reset every round because each step is built anew from the lister.
        lister.drives = {Drive("/a/", 500 * kMB), Drive("/b/", 800 * kMB)};
        lister.volumes = std::vector<DeviceVolume>{{"\\A", 500 * kMB, 1000 * kMB},
                                                   {"\\B", 800 * kMB, 1000 * kMB}};
        DlgInstStep2 step2(c.device, Context(static_cast<int64_t>(c.required)));
        EXPECT_EQ(step2.SelectedItem(), QString::fromUtf8(c.expected))
            << c.device << " " << c.required / kMB;
    }
    // A tie without a required size: the later one; the list itself is sorted.
    lister.drives = {Drive("/z/", 700 * kMB), Drive("/m/", 700 * kMB)};
    DlgInstStep2 tie(false, Context());
    EXPECT_EQ(tie.Items(), (QStringList{QString::fromUtf8("m \u2014 700 MB free of 62.5 GB"),
                                        QString::fromUtf8("z \u2014 700 MB free of 62.5 GB")}));
    // Both offer 700 MB, and /m/ comes later in the lister's order even though sorting by name
    // lists it first.
    EXPECT_EQ(tie.SelectedPath(), "/m/");
}

// A drive step owns a MountTableWatcher named mountWatcher; the test calls its Notify directly
// instead of waiting for the kernel's mark.
TEST_F(TargetChoiceTest, TheDriveListFollowsTheMountTableWithoutAClick) {
    lister.drives = {Drive("/media/anna/NAVI_CARD/", 7475 * kMB, 7578 * kMB)};
    DlgInstStep2 step2(false, Context());
    // 7475 MB and 7578 MB divided by 1024 give the 7.3 GB and 7.4 GB shown.
    EXPECT_EQ(step2.Items(),
              QStringList{QString::fromUtf8("NAVI_CARD \u2014 7.3 GB free of 7.4 GB")});
    EXPECT_EQ(step2.SelectedPath(), "/media/anna/NAVI_CARD/");
    auto* watcher = step2.findChild<MountTableWatcher*>("mountWatcher");
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(watcher->Watching());  // the real mount table is watched

    // A second card is inserted: the list shows it, the user's choice stays.
    lister.drives.push_back(Drive("/media/anna/SD 32GB/", 27804 * kMB, 30436 * kMB));
    const int before = lister.driveLists;
    watcher->Notify();
    // Exactly one relisting per notification.
    EXPECT_EQ(lister.driveLists, before + 1);
    EXPECT_EQ(step2.Items().size(), 2);
    // The new card has more free space (27804 MB against 7475 MB) and would win a fresh
    // preselection, yet the user's earlier choice is kept.
    EXPECT_EQ(step2.SelectedPath(), "/media/anna/NAVI_CARD/");
    // It is removed again.
    lister.drives.pop_back();
    watcher->Notify();
    EXPECT_EQ(step2.Items().size(), 1);

    // The device's list has no mount table to follow.
    DlgInstStep2 device(true, Context());
    // A device step creates no watcher, so findChild finds none.
    EXPECT_EQ(device.findChild<MountTableWatcher*>(), nullptr);
}

// A place with 0 free and 0 total shows "size not reported". It is preselected and passes Next
// even with 900 MB required, without asking anything.
TEST_F(TargetChoiceTest, APlaceThatReportsNoSizeHasUnknownRoomNotNone) {
    // A FAT card mounted through FUSE reports 0 blocks; a device volume may report nothing.
    for (const bool device : {false, true}) {
        lister.drives = {Drive("/media/anna/NAVI_CARD/", 0, 0)};
        lister.volumes = std::vector<DeviceVolume>{{"\\Storage Card", 0, 0}};
        questions.asked.clear();
        DlgInstStep2 step2(device, Context(900 * int64_t{kMB}));
        const char* name = device ? "Storage Card" : "NAVI_CARD";
        EXPECT_EQ(step2.Items(), QStringList{QString::fromUtf8(name) + QString::fromUtf8(
                                                 " \u2014 size not reported")});
        EXPECT_EQ(step2.SelectedItem(), step2.Items().value(0));
        step2.open();
        Click(&step2, "nextButton");
        EXPECT_TRUE(questions.asked.empty()) << questions.asked[0].text.toStdString();
        EXPECT_EQ(step2.result(), 3) << device;
    }
}

// A path that cannot be opened leaves the watcher without a notifier, so Watching() is false.
TEST(MountTableWatcherTest, AFileThatCannotBeOpenedLeavesItSilent) {
    MountTableWatcher watcher(nullptr, "/nonexistent/mounts");
    EXPECT_FALSE(watcher.Watching());
}

// Each case must end in exactly one critical "Error" box while the step stays open; the step is
// then closed, and /old/ must survive every case.
TEST_F(TargetChoiceTest, NextRefusesMissingPlacesAndPlacesWithoutRoom) {
    struct Case {
        bool device;
        std::vector<LogicalDrive> drives;
        std::vector<DeviceVolume> volumes;
        int64_t required;
        const char* message;
    };
    // The 4 GiB case: 5120 MB is 5368709120 bytes, and cut to 32 bits that is 1073741824 bytes
    // (1024 MB), which would fit the 4608 MB free. Its refusal therefore shows the full 64-bit
    // requirement is compared.
    for (const Case& c : {
             // No drives gives the no-drive message, while a device with no volumes gives the
             // not-enough-space message.
             Case{false, {}, {}, 0, "No removable drive was found."},
             Case{true, {}, {}, 0, "There is not enough free space on the selected place."},
             Case{false, {Drive("/a/", 500 * kMB)}, {}, 900 * kMB,
                  "There is not enough free space on the selected place."},
             Case{true, {}, {{"\\A", 500 * kMB, 600 * kMB}}, 550 * kMB,
                  "There is not enough free space on the selected place."},
             // More than 4 GiB is honoured in full.
             Case{false, {Drive("/a/", 4608 * kMB)}, {}, 5120 * int64_t{kMB},
                  "There is not enough free space on the selected place."},
         }) {
        lister.drives = c.drives;
        lister.volumes = c.volumes;
        questions.asked.clear();
        DlgInstStep2 step2(c.device, Context(c.required));
        step2.open();
        Click(&step2, "nextButton");
        ASSERT_EQ(questions.asked.size(), 1u) << c.message;
        EXPECT_EQ(questions.asked[0].caption, "Error");
        EXPECT_EQ(questions.asked[0].text, c.message);
        EXPECT_EQ(questions.asked[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(step2.isVisible());  // the step stays open
        // Closes the refused step so the next round starts with a fresh one.
        step2.done(2);
    }
    EXPECT_EQ(GetSelectedTarget().selectedDrive.root, "/old/");
}

// A 6144 MB volume against 5120 MB required fits. The label shows the requirement with two
// decimals once filled, and Next selects volume 0 without a question.
TEST_F(TargetChoiceTest, ARequiredSizeIsShownAndAVolumeWithRoomIsSelected) {
    lister.volumes = std::vector<DeviceVolume>{{"\\Storage Card", 6144 * kMB, 8192 * kMB}};
    DlgInstStep2 step2(true, Context(5120 * int64_t{kMB}));
    // Volumes are listed once, while the step is constructed.
    EXPECT_EQ(lister.deviceLists, 1);
    step2.open();
    ASSERT_TRUE(testing::WaitFor(
        [&] { return LabelOf(step2, "requiredLabel") == "Required space: 5120.00 MB"; }));
    Click(&step2, "nextButton");
    EXPECT_EQ(step2.result(), 3);
    EXPECT_EQ(lister.selectedVolume, std::optional<size_t>(0));
    EXPECT_TRUE(questions.asked.empty());
}

// The script picks the device in step 1 and goes Back from step 2. It then finds the device radio
// still checked, switches to the card and confirms.
TEST_F(TargetChoiceTest, BackInStepTwoReturnsToStepOneWithTheKindKept) {
    lister.drives = {Drive("/card/", 100 * kMB)};
    lister.volumes = std::vector<DeviceVolume>{{"\\Storage Card", 100 * kMB, 200 * kMB}};
    WindowScript script;
    script.On("dlgInstStep1", [](QWidget* w) {
        w->findChild<QRadioButton*>("deviceRadio")->setChecked(true);
        Click(w, "nextButton");
    });
    script.On("dlgInstStep2", [](QWidget* w) { Click(w, "backButton"); });
    bool deviceStillChosen = false;
    script.On("dlgInstStep1", [&](QWidget* w) {
        deviceStillChosen = w->findChild<QRadioButton*>("deviceRadio")->isChecked();
        w->findChild<QRadioButton*>("cardRadio")->setChecked(true);
        Click(w, "nextButton");
    });
    script.On("dlgInstStep2", [](QWidget* w) { Click(w, "nextButton"); });
    TargetChoiceOptions options;
    options.context = Context();
    EXPECT_EQ(RunTargetChoice(options), TargetChoiceResult::kConfirmed);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(deviceStillChosen);
    // Only the first pass lists the device; the second pass chose the card, so deviceLists stays
    // 1.
    EXPECT_EQ(lister.deviceLists, 1);
    const SelectedTarget target = GetSelectedTarget();
    EXPECT_FALSE(target.targetIsDevice);
    EXPECT_EQ(target.selectedDrive.root, "/card/");
}

// With nullopt volumes step 2 never opens and step 1 comes back. With no main window, closing asks
// first: the answer No keeps the step, Yes cancels it.
TEST_F(TargetChoiceTest, ADeclinedConnectionBringsStepOneBackAndAStartUpCancelAsksFirst) {
    lister.volumes = std::nullopt;  // the user gave up connecting
    WindowScript script;
    script.On("dlgInstStep1", [](QWidget* w) {
        w->findChild<QRadioButton*>("deviceRadio")->setChecked(true);
        Click(w, "nextButton");
    });
    script.On("dlgInstStep1", [&](QWidget* w) {
        questions.answers = {QMessageBox::No, QMessageBox::Yes};
        static_cast<QDialog*>(w)->reject();  // asked, No: stays
        EXPECT_TRUE(w->isVisible());
        static_cast<QDialog*>(w)->reject();  // asked, Yes: cancelled
    });
    // A cancel with quitOnCancel in an install-only run shows the failed-installation window,
    // which the script closes.
    script.On("instFailedDialog", [](QWidget* w) { Click(w, "closeButton"); });
    int quits = 0;
    TargetChoiceOptions options;
    options.context = Context();
    options.quitOnCancel = true;
    options.installOnly = true;
    // Counts quit requests instead of quitting the test's application.
    options.requestQuit = [&] { ++quits; };
    EXPECT_EQ(RunTargetChoice(options), TargetChoiceResult::kCancelled);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(lister.deviceLists, 1);
    EXPECT_EQ(quits, 1);
    // One question per reject; the first is checked for its text.
    ASSERT_EQ(questions.asked.size(), 2u);
    EXPECT_EQ(questions.asked[0].text, "Do you really want to end the installation?");
    EXPECT_EQ(GetSelectedTarget().selectedDrive.root, "/old/");
    EXPECT_FALSE(GetSelectedTarget().targetIsDevice);
}

// A visible main window makes this a later choice: closing step 2 asks nothing, counts as
// cancelled, requests no quit and keeps /old/.
TEST_F(TargetChoiceTest, ALaterChoiceClosesWithoutAQuestionAndKeepsTheOldTarget) {
    QWidget mainWindow;
    mainWindow.show();
    lister.drives = {Drive("/card/", 100 * kMB)};
    WindowScript script;
    script.On("dlgInstStep1", [](QWidget* w) { Click(w, "nextButton"); });
    script.On("dlgInstStep2", [](QWidget* w) { w->close(); });
    TargetChoiceOptions options;
    options.context = Context(0, &mainWindow);
    int quits = 0;
    options.requestQuit = [&] { ++quits; };
    EXPECT_EQ(RunTargetChoice(options), TargetChoiceResult::kCancelled);
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(GetSelectedTarget().selectedDrive.root, "/old/");
}

TEST_F(TargetChoiceTest, BackInStepOneEndsTheChoiceWithBack) {
    WindowScript script;
    script.On("dlgInstStep1", [](QWidget* w) { Click(w, "backButton"); });
    TargetChoiceOptions options;
    // A nonzero requirement shows Back in step 1, and pressing it ends the run with kBack.
    options.context = Context(10 * kMB);
    EXPECT_EQ(RunTargetChoice(options), TargetChoiceResult::kBack);
}

// BeginWait sets the wait cursor; each TryAgain question shows the arrow while asked and restores
// the wait cursor afterwards; EndWait removes the override entirely.
TEST_F(TargetChoiceTest, TheConnectQuestionAsksWithTheArrowAndWaitsWithTheWaitCursor) {
    WizardConnectQuestion question;
    question.BeginWait();
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Qt::CursorShape whileAsked = Qt::BlankCursor;
    questions.onAsk = [&](const testing::ScriptedQuestions::Asked&) {
        whileAsked = QApplication::overrideCursor()->shape();
    };
    // The answers Yes then No make TryAgain return true, then false.
    questions.answers = {QMessageBox::Yes, QMessageBox::No};
    EXPECT_TRUE(question.TryAgain());
    EXPECT_FALSE(question.TryAgain());
    EXPECT_EQ(whileAsked, Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    question.EndWait();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(questions.asked.size(), 2u);
    EXPECT_EQ(questions.asked[0].caption, "Device connection");
    EXPECT_EQ(questions.asked[0].text, "Cannot connect to the device. Try again?");
}

// In both steps, every shown focusable control must have an accessible name, and the Tab walk must
// visit exactly the tabbable controls.
TEST_F(TargetChoiceTest, EveryControlHasANameAndTheKeyboardReachesIt) {
    lister.drives = {Drive("/media/anna/NAVI_CARD/", 7475 * kMB, 7578 * kMB)};
    // 120 MB required makes Back visible, so it joins the controls that must be named and reached.
    DlgInstStep1 step1(Context(120 * static_cast<int64_t>(kMB)));
    step1.show();
    EXPECT_EQ(testing::UnnamedControls(step1), QStringList{});
    EXPECT_EQ(testing::TabWalk(step1), testing::TabbableControls(step1));
    step1.hide();
    DlgInstStep2 step2(false, Context());
    step2.show();
    EXPECT_EQ(testing::UnnamedControls(step2), QStringList{});
    EXPECT_EQ(testing::TabWalk(step2), testing::TabbableControls(step2));
    // The card's button has no text of its own; its name is the label's.
    const auto* card = step1.findChild<QRadioButton*>("cardRadio");
    ASSERT_NE(card, nullptr);
    // The card radio has no text, so its accessible name must be the localized card label.
    EXPECT_EQ(card->accessibleName(), Text("DLG_IS1_CARD"));
}

}  // namespace
}  // namespace kestrova_wizard::ui
