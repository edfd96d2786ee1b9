/*
 * Tests the install page against a served catalogue and either a card folder or a running device,
 * using the WizardBench fixture's server, recorded dialogs and questions, and card helpers. Most
 * tests first get a page from SynchronizedPage, which shows it and waits for its first
 * synchronization and an idle service. They then mark grid rows with Mark, click the page's
 * buttons, and check the dialogs recorded, the files and status left on the card, and the
 * catalogue requests counted. ChooseStorageTest adds a second card folder and a scripted chooser
 * for target changes, and DeviceTabInstallTest points the page at the device's card volume.
 * Heartbeat and LateAgent together measure whether the user-interface thread keeps running while
 * the device's agent answers a second late.
 */
#include "tools/kestrova_wizard/ui/page/TabInstall.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tools/install_target/DeviceTargetFixture_test.h"
#include "tools/install_target/DeviceTargets.h"
#include "tools/install_target/WorkingFolder.h"
#include "tools/kestrova_wizard/ui/shared/OffThread.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "tools/kestrova_wizard/ui/steps/MountTableWatcher.h"
#include "tools/kestrova_wizard/ui/steps/TargetLister.h"
#include "tools/kestrova_wizard/ui/testing/Accessibility.h"
#include "tools/kestrova_wizard/ui/testing/ScriptedTargetChooser.h"
#include "tools/kestrova_wizard/ui/testing/WizardBench.h"
#include "updaterlib/SynchronizationService.h"
#include "updaterlib/UpdaterService.h"

namespace kestrova_wizard::ui {
namespace {

using quorvalib::network::http::testing::TestResponse;
using updaterlib::UpdaterService;

// Fixture helpers shared by every test below; the subclasses reuse them on other targets.
class TabInstallTest : public testing::WizardBench {
protected:
    // A shown page whose first synchronization has ended (successfully unless a code is
    // asked for).
    std::unique_ptr<TabInstall> SynchronizedPage(int* code = nullptr) {
        auto page = std::make_unique<TabInstall>(settings.get());
        // The spy is attached before show(), so a synchronization that ends during showing is
        // still caught.
        QSignalSpy ended(page.get(), &TabInstall::SynchronizationEnded);
        page->show();
        EXPECT_TRUE(testing::WaitFor([&] { return !ended.isEmpty(); }));
        // If the wait timed out, -1 stands for "no ending", so the code check fails instead of
        // reading an empty spy.
        const int ending = ended.isEmpty() ? -1 : ended.front().front().toInt();
        // With an out-parameter the caller judges the code itself, which lets failure tests get a
        // page back instead of failing here.
        if (code) {
            *code = ending;
        } else {
            EXPECT_EQ(ending, 0);
        }
        // The ended signal alone is not taken as an idle service; the wait for idle lets the
        // caller act on the page straight away.
        EXPECT_TRUE(testing::WaitFor(
            [&] { return page->Service()->GetState() == UpdaterService::kStateIdle; }));
        return page;
    }
    static QString StatusOf(const TabInstall& page) {
        // Looked up by object name, so renaming the label in the page breaks these tests at this
        // lookup.
        return page.findChild<QLabel*>("statusLabel")->text();
    }
    static QPushButton* Button(const TabInstall& page, const char* name) {
        return page.findChild<QPushButton*>(name);
    }
    void Mark(TabInstall& page, const char* label) {
        // ASSERT in a void helper only returns from the helper, so callers wrap Mark in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        QTreeWidgetItem* row = RowOf(*page.Grid(), label);
        ASSERT_NE(row, nullptr) << label;
        // ToggleRow reports whether the row's mark changed; a row that cannot be toggled fails the
        // test here.
        ASSERT_TRUE(page.Grid()->ToggleRow(row));
    }
    // Synchronizes again and waits for the end.
    static void Synchronize(TabInstall& page) {
        QSignalSpy ended(&page, &TabInstall::SynchronizationEnded);
        // Unlike SynchronizedPage, any ending other than 0 is a fatal failure here.
        page.StartSynchronization();
        ASSERT_TRUE(testing::WaitFor([&] { return !ended.isEmpty(); }));
        ASSERT_EQ(ended.front().front().toInt(), 0);
        ASSERT_TRUE(testing::WaitFor(
            [&] { return page.Service()->GetState() == UpdaterService::kStateIdle; }));
    }

    // map-a 1.0 installed, then map-a 2.0 of the same size offered on a target that reports
    // room for neither beside the other (`shrink` sets that room): the plan line says what the
    // computer holds, and Install goes on through the computer, saying so while it holds.
    // The busy texts the page showed meanwhile are returned; the dialogs shown are the caller's
    // to check.
    void UpdateThroughTheComputer(TabInstall& page, const std::function<void()>& shrink,
                                  const char* where, QStringList& busyTexts) {
        // The first install puts map-a 1.0 on the target from the catalogue the fixture serves
        // initially.
        ASSERT_NO_FATAL_FAILURE(Mark(page, "map-a"));
        Button(page, "installButton")->click();
        ASSERT_EQ(dialogs.shown.back(), "InstSuccessDialog");
        // Only map-a is offered now, with a longer first file, so the update is 34 bytes against
        // the 31 already installed.
        ServeCatalogue({{"map-a",
                         {{"a1.dat", "first file of a, 2"}, {"a2.dat", "second file of a"}},
                         "map",
                         "2.0"}});
        // A new synchronization is needed for the page to see version 2.0 of map-a.
        ASSERT_NO_FATAL_FAILURE(Synchronize(page));
        // The target is shrunk only after the first install and synchronization, so neither of
        // them meets the small free space.
        shrink();
        ASSERT_NO_FATAL_FAILURE(Mark(page, "map-a"));
        // 34 bytes beside 31 need 65 where 8 are free: the old version waits on the computer.
        const QString plan = page.findChild<QLabel*>("planLabel")->text();
        // The target figure is the growth alone, 34 minus 31 gives 3 B, while the computer must
        // hold both versions, 34 plus 31 gives 65 B.
        EXPECT_TRUE(plan.startsWith(QString("Needs 3 B on ") + where +
                                    " (8 B free), 65 B on this computer ("))
            << plan.toStdString();

        // The status beside the busy bar, each time the bar appears.
        auto* bar = page.findChild<QProgressBar*>("busyBar");
        // The watcher is installed before the click so that every busy period of the update
        // records the status shown at that moment.
        ShowWatcher watcher(*bar, [&] { busyTexts << StatusOf(page); });
        // Cleared so the caller sees only the dialogs of the update, not those of the first
        // install.
        dialogs.shown.clear();
        Button(page, "installButton")->click();
        // An empty question list means the page did not refuse the update for want of room; if it
        // did, the refusal text is printed.
        EXPECT_TRUE(questions.asked.empty()) << "refused: "
                                             << (questions.asked.empty()
                                                     ? std::string()
                                                     : questions.asked[0].text.toStdString());
    }

    // Calls `seen` whenever the widget is shown.
    class ShowWatcher : public QObject {
    public:
        // The filter stays installed for the watcher's lifetime; the watcher must not outlive the
        // widget it watches.
        ShowWatcher(QWidget& widget, std::function<void()> seen) : seen_(std::move(seen)) {
            widget.installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show) seen_();
            // Returning false passes every event on, so the widget still shows normally.
            return false;
        }

    private:
        std::function<void()> seen_;
    };
};

TEST_F(TabInstallTest, InstallsTheMarkedPackagesOntoTheCard) {
    auto page = SynchronizedPage();
    EXPECT_FALSE(page->findChild<QLabel*>("statusLabel")->isVisible());
    ASSERT_NE(RowOf(*page->Grid(), "map-a"), nullptr);
    QPushButton* install = Button(*page, "installButton");
    // Install stays disabled until at least one row is marked.
    EXPECT_FALSE(install->isEnabled());  // nothing marked yet

    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-b"));
    ASSERT_TRUE(install->isEnabled());
    install->click();

    // One install dialog, then the success dialog; a refusal or failure would show another name or
    // an extra entry.
    EXPECT_EQ(dialogs.shown,
              (std::vector<std::string>{"DlgInstall", "InstSuccessDialog"}));
    ASSERT_EQ(dialogs.resultTexts.size(), 1u);
    EXPECT_EQ(dialogs.resultTexts[0], Text("TAB_ISUCC_1"));
    EXPECT_EQ(ReadFileContent(OnCard("map-b/b1.dat")), "the only file of b");
    // map-b ends with status "4", while map-a, which was never marked, still has status "1".
    EXPECT_EQ(CardStatusOf("map-b"), "4");
    EXPECT_EQ(CardStatusOf("map-a"), "1");
    EXPECT_TRUE(page->isVisible());
    // The working folder keeps no copy of what went to the card.
    EXPECT_FALSE(std::filesystem::exists(page->Service()->DataFolder().str() + "map-b/b1.dat"));
}

TEST_F(TabInstallTest, UninstallModeRemovesAMarkedPackage) {
    auto page = SynchronizedPage();
    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-a"));
    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-b"));
    Button(*page, "installButton")->click();
    ASSERT_EQ(CardStatusOf("map-a"), "4");
    ASSERT_TRUE(std::filesystem::exists(OnCard("map-a/a2.dat")));

    // true switches the page to uninstall mode: the get-available-items button hides and Install
    // becomes Uninstall.
    page->SetMode(true);
    EXPECT_FALSE(Button(*page, "getAvailableItemsButton")->isVisible());
    EXPECT_EQ(Button(*page, "installButton")->text(), Text("DLG_TI_BTN_UNINSTALL"));
    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-a"));
    // Marking an installed package in this mode frees more room than it takes, so marked minus
    // released is negative.
    EXPECT_LT(page->Grid()->MarkedSize() - page->Grid()->ReleasedSize(), 0);
    dialogs.shown.clear();
    Button(*page, "installButton")->click();

    // Removal runs through three dialogs, unlike the two of an install.
    EXPECT_EQ(dialogs.shown,
              (std::vector<std::string>{"DlgDownload", "DlgInstStep3", "InstSuccessDialog"}));
    EXPECT_EQ(dialogs.resultTexts.back(), Text("TAB_UISUCC_1"));
    EXPECT_FALSE(std::filesystem::exists(OnCard("map-a/a1.dat")));
    EXPECT_FALSE(std::filesystem::exists(OnCard("map-a/a2.dat")));
    // Only a status other than the installed "4" is required of map-a, while map-b, which was not
    // marked, keeps its "4".
    EXPECT_NE(CardStatusOf("map-a"), "4");
    EXPECT_EQ(CardStatusOf("map-b"), "4");

    // Switching back restores both buttons, so the mode change has to work in both directions.
    page->SetMode(false);
    EXPECT_TRUE(Button(*page, "getAvailableItemsButton")->isVisible());
    EXPECT_EQ(Button(*page, "installButton")->text(), Text("DLG_TI_BTN_INSTALL"));
}

TEST_F(TabInstallTest, ASynchronizationClearsAnOlderLayoutFromTheCard) {
    // A "defs" folder and a program file in the card's root are left there before the page is
    // created, so that its first synchronization finds them.
    std::filesystem::create_directories(OnCard("defs"));
    WriteFileContent(OnCard("defs/old.def"), "old");
    WriteFileContent(OnCard("Kestrova.exe"), "old program");
    auto page = SynchronizedPage();
    EXPECT_FALSE(std::filesystem::exists(OnCard("defs")));
    EXPECT_FALSE(std::filesystem::exists(OnCard("Kestrova.exe")));
}

// A card whose old "fonts" folder is a link to a folder of the computer: the link goes, the
// computer's files stay.
TEST_F(TabInstallTest, ClearingAnOlderLayoutNeverFollowsALinkOffTheCard) {
    TestTempFolder computer;
    WriteFileContent(computer / "mine.ttf", "the user's font");
    std::filesystem::create_directories(OnCard("defs"));
    // The card's "fonts" entry is a link to a folder outside the card, and that folder holds a
    // user file.
    std::filesystem::create_directory_symlink(computer.Path(), OnCard("fonts"));
    auto page = SynchronizedPage();
    EXPECT_FALSE(std::filesystem::exists(OnCard("defs")));
    // symlink_status does not follow the link; plain exists would follow it to the computer
    // folder, which still exists.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(OnCard("fonts"))));
    EXPECT_EQ(ReadFileContent(computer / "mine.ttf"), "the user's font");
}

TEST_F(TabInstallTest, ShowsTheServersOwnErrorText) {
    // The server answers with an error element instead of a catalogue; its text, as given, is what
    // the page must show.
    server.Serve("/catalogue",
                 TestResponse::Body("<?xml version=\"1.0\"?><updates version=\"1\"><error "
                                    "code=\"5\" title=\"Closed\">Služba je dočasně mimo "
                                    "provoz</error></updates>"));
    int code = 0;
    auto page = SynchronizedPage(&code);
    // This error-element ending is told apart from the generic failure tested further down.
    EXPECT_EQ(code, 23);
    EXPECT_FALSE(page->Synchronized());
    EXPECT_EQ(StatusOf(*page), QString::fromUtf8("Služba je dočasně mimo provoz"));
    EXPECT_TRUE(page->findChild<QLabel*>("statusLabel")->isVisible());
}

TEST_F(TabInstallTest, AnUnsignedCatalogueSaysSoWhenAPublisherKeyIsSet) {
    // Any 32 bytes make an Ed25519 public key; the server has no signature to offer.
    ::setenv("TOV_PUBLIC_KEY", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", 1);
    int code = 0;
    auto page = SynchronizedPage(&code);
    ::unsetenv("TOV_PUBLIC_KEY");
    EXPECT_EQ(code, updaterlib::SynchronizationService::kNotSigned);
    EXPECT_FALSE(page->Synchronized());
    EXPECT_EQ(StatusOf(*page), Text("SYNC_NOT_SIGNED"));
    // A refused catalogue leaves the grid empty rather than showing unchecked packages.
    EXPECT_EQ(page->Grid()->topLevelItemCount(), 0);
}

TEST_F(TabInstallTest, AnyOtherSynchronizationFailureShowsTheErrorText) {
    server.Serve("/catalogue", TestResponse::Status(500));
    int code = 0;
    auto page = SynchronizedPage(&code);
    EXPECT_NE(code, 0);
    // Any non-zero code other than the error-element code gives the generic text.
    EXPECT_NE(code, 23);
    EXPECT_FALSE(page->Synchronized());
    EXPECT_EQ(StatusOf(*page), Text("DLG_TI_SYNCERR"));
    EXPECT_EQ(page->Grid()->topLevelItemCount(), 0);
}

TEST_F(TabInstallTest, AServiceThatCannotStartSaysSoInsteadOfSynchronizing) {
    // A folder where the working copy of the database belongs: it can be neither replaced nor
    // opened.
    const std::string blocked = kestrova_wizard::WorkingFolder().str() + "packages";
    // remove deletes a leftover file or empty folder at this path, so that the folder created
    // below is what blocks it.
    std::filesystem::remove(blocked);  // a working copy left by an earlier page
    // A non-empty folder where the database's working copy belongs cannot be replaced or opened as
    // a file.
    std::filesystem::create_directories(blocked + "/in-the-way");
    TabInstall page(settings.get());
    // Removed straight after the page is built, so the service is already failed and later tests
    // find the path free.
    std::filesystem::remove_all(blocked);
    EXPECT_EQ(page.Service()->GetState(), UpdaterService::kStateFailed);
    EXPECT_EQ(StatusOf(page), Text("DLG_TI_SYNCERR"));
    EXPECT_EQ(server.RequestCount("/catalogue"), 0u);
    // With a failed service the button starts no synchronization: the catalogue request count
    // stays at 0.
    Button(page, "getAvailableItemsButton")->click();
    EXPECT_EQ(server.RequestCount("/catalogue"), 0u);
}

TEST_F(TabInstallTest, GetAvailableItemsWhileBusyShowsTheErrorAndStartsNothing) {
    auto page = SynchronizedPage();
    const size_t before = server.RequestCount("/catalogue");
    // The click starts a synchronization and the status shows it running.
    Button(*page, "getAvailableItemsButton")->click();
    EXPECT_EQ(StatusOf(*page), Text("DLG_TI_SYNCING"));
    // A second start while the first runs is refused with the error text instead of a second
    // request.
    page->StartSynchronization();  // the first one still runs
    EXPECT_EQ(StatusOf(*page), Text("DLG_TI_SYNCERR"));
    ASSERT_TRUE(testing::WaitFor(
        [&] { return page->Service()->GetState() == UpdaterService::kStateIdle; }));
    // Exactly one more catalogue request shows the refused start sent nothing.
    EXPECT_EQ(server.RequestCount("/catalogue"), before + 1);
}

TEST_F(TabInstallTest, NotEnoughRoomIsRefusedWithTheFiguresBeforeAnyDownload) {
    auto page = SynchronizedPage();
    kestrova_wizard::LogicalDrive tiny = drive;
    // 8 free bytes is below the 31 bytes of map-a's two files (15 and 16), while the total of 1
    // MiB is large.
    tiny.freeBytes = 8;
    tiny.totalBytes = 1 << 20;
    kestrova_wizard::SelectDrive(tiny);
    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-a"));
    const QString plan = page->findChild<QLabel*>("planLabel")->text();
    // For a fresh install the target and the computer each need the full 31 B.
    EXPECT_TRUE(plan.startsWith("Needs 31 B on the card (8 B free), 31 B on this computer ("))
        << plan.toStdString();
    Button(*page, "installButton")->click();
    // The refusal comes as one error question carrying the same figures, and nothing is
    // downloaded.
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].caption, Text("MB_CAP_ERROR"));
    EXPECT_EQ(questions.asked[0].text,
              "Needs 31 B on the card, 8 B free; remove packages or choose a larger card");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(server.RequestCount("/f/map-a/a1.dat") + server.RequestCount("/f/map-a/a2.dat"),
              0u);
    // The card never gets a database, so map-a has no status there.
    EXPECT_EQ(CardStatusOf("map-a"), "no database");
}

// A card that cannot hold the update beside the old version: the plan line counts the held
// copy on the computer, and the update goes on (no refusal), the card ending with the new one.
TEST_F(TabInstallTest, AnUpdateThatCannotFitBesideTheOldOneGoesThroughTheComputer) {
    auto page = SynchronizedPage();
    QStringList busy;
    ASSERT_NO_FATAL_FAILURE(UpdateThroughTheComputer(
        *page,
        [&] {
            // Same shrink as the refusal test, but here an older version is already on the card.
            kestrova_wizard::LogicalDrive tiny = drive;
            tiny.freeBytes = 8;
            tiny.totalBytes = 1 << 20;
            kestrova_wizard::SelectDrive(tiny);
        },
        "the card", busy));
    EXPECT_EQ(ReadFileContent(OnCard("map-a/a1.dat")), "first file of a, 2");
    EXPECT_EQ(ReadFileContent(OnCard("map-a/a2.dat")), "second file of a");
    EXPECT_EQ(CardStatusOf("map-a"), "4");
    EXPECT_EQ(dialogs.shown,
              (std::vector<std::string>{"DlgInstall", "InstSuccessDialog"}));
    // Nothing stays held once the new version is committed.
    const std::filesystem::path held = kestrova_wizard::WorkingFolder().str() + "held";
    // The held folder may be missing, empty, or a tree with no entries; the iterator compared with
    // its end covers the last case.
    EXPECT_TRUE(!std::filesystem::exists(held) || std::filesystem::is_empty(held) ||
                std::filesystem::recursive_directory_iterator(held) ==
                    std::filesystem::recursive_directory_iterator())
        << held;
}

// The old version cannot be kept on this computer (its folder for held copies is taken by a
// file): the update does not go on, the result names why, and the card keeps the old version.
TEST_F(TabInstallTest, AnOldVersionThatCannotBeHeldKeepsTheCardAndSaysWhy) {
    auto page = SynchronizedPage();
    const std::string held = kestrova_wizard::WorkingFolder().str() + "held";
    // Removes any held copies from earlier tests, then puts a plain file at the held folder's path
    // so no copy can be kept there.
    std::filesystem::remove_all(held);
    WriteFileContent(held, "in the way");
    QStringList busy;
    // Called without ASSERT_NO_FATAL_FAILURE so that the blocking file is removed below even when
    // the helper fails.
    UpdateThroughTheComputer(
        *page,
        [&] {
            kestrova_wizard::LogicalDrive tiny = drive;
            tiny.freeBytes = 8;
            tiny.totalBytes = 1 << 20;
            kestrova_wizard::SelectDrive(tiny);
        },
        "the card", busy);
    std::filesystem::remove(held);
    // The update ends in the failure dialog instead of the success dialog.
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"DlgInstall", "InstFailedDialog"}));
    ASSERT_FALSE(dialogs.outcomeTexts.empty());
    EXPECT_TRUE(dialogs.outcomeTexts.back().contains("could not be kept on this computer"))
        << dialogs.outcomeTexts.back().toStdString();
    // The card still has version 1.0's first file and status "4": the old version was not removed
    // before the new one could be placed.
    EXPECT_EQ(ReadFileContent(OnCard("map-a/a1.dat")), "first file of a");
    EXPECT_EQ(CardStatusOf("map-a"), "4");
}

TEST_F(TabInstallTest, TargetLabelShowsGigabytesAboveOneThousandTwentyFourMegabytes) {
    auto page = SynchronizedPage();
    const struct {
        uint64_t freeBytes;
        const char* shown;
    } cases[] = {{1536ull << 20, " (1.50 GB)"}, {1024ull << 20, " (1024.00 MB)"}};
    for (const auto& c : cases) {
        kestrova_wizard::LogicalDrive sized = drive;
        sized.freeBytes = c.freeBytes;
        kestrova_wizard::SelectDrive(sized);
        // Refresh(false) reads the selected target's figures again for the label.
        page->Refresh(false);
        EXPECT_EQ(page->findChild<QLabel*>("targetLabel")->text(),
                  Text("DLG_TI_TARGET") + " " + QString::fromStdString(drive.root.str()) + c.shown);
    }
}

TEST_F(TabInstallTest, AMountTableChangeReadsTheDriveAgainWithoutAClick) {
    auto page = SynchronizedPage();
    kestrova_wizard::LogicalDrive stale = drive;
    // A made-up free size that differs from the real card's, so that a re-read can be told from
    // it.
    stale.freeBytes = 1536ull << 20;
    kestrova_wizard::SelectDrive(stale);
    page->Refresh(false);
    const auto* label = page->findChild<QLabel*>("targetLabel");
    ASSERT_TRUE(label->text().endsWith(" (1.50 GB)")) << label->text().toStdString();
    auto* watcher = page->findChild<MountTableWatcher*>("mountWatcher");
    ASSERT_NE(watcher, nullptr);
    // Notify stands for a change in the mount table; without any click the page reads the card's
    // real figures back into the selection and the label.
    watcher->Notify();
    // The figures are the card's own again.
    EXPECT_NE(kestrova_wizard::GetSelectedTarget().selectedDrive.freeBytes, stale.freeBytes);
    EXPECT_FALSE(label->text().endsWith(" (1.50 GB)")) << label->text().toStdString();
    // The re-read finishes without leaving the page busy.
    EXPECT_FALSE(page->Busy());
}

TEST_F(TabInstallTest, EveryControlOfThePageHasANameAndTheKeyboardReachesIt) {
    auto page = SynchronizedPage();
    // Every control must have a name, and the Tab order must reach exactly the controls that take
    // focus.
    EXPECT_EQ(testing::UnnamedControls(*page), QStringList{});
    EXPECT_EQ(testing::TabWalk(*page), testing::TabbableControls(*page));
}

TEST_F(TabInstallTest, TheStatusAreaNeverCoversTheGrid) {
    // A failed synchronization makes the status label visible, so its place can be measured.
    server.Serve("/catalogue", TestResponse::Status(500));
    int code = 0;
    auto page = SynchronizedPage(&code);
    const auto* status = page->findChild<QLabel*>("statusLabel");
    ASSERT_TRUE(status->isVisible());
    // Both rectangles are mapped into the page's coordinates, since the label and grid may have
    // different parents.
    const QRect statusArea(status->mapTo(page.get(), QPoint(0, 0)), status->size());
    const QRect gridArea(page->Grid()->mapTo(page.get(), QPoint(0, 0)), page->Grid()->size());
    EXPECT_FALSE(statusArea.intersects(gridArea));
    // Get available items tries again, and its success clears the message.
    ServeCatalogue(packages);
    QSignalSpy ended(page.get(), &TabInstall::SynchronizationEnded);
    Button(*page, "getAvailableItemsButton")->click();
    ASSERT_TRUE(testing::WaitFor([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended.front().front().toInt(), 0);
    EXPECT_FALSE(status->isVisible());
    EXPECT_GT(page->Grid()->topLevelItemCount(), 0);
}

class ChooseStorageTest : public TabInstallTest {
protected:
    void SetUp() override {
        TabInstallTest::SetUp();
        std::filesystem::create_directories(otherCard);
        // Both folders are listed in the variable, separated by ':', before the drive lookup below
        // resolves `other`.
        setenv("TOV_EXTRA_DRIVES", (card + ":" + otherCard).c_str(), 1);
        // SetUp fails here unless the removable-drive list includes the second folder.
        ASSERT_TRUE(kestrova_wizard::FindDrive(kestrova_wizard::ListRemovableDrives(),
                                               Astring(otherCard), other));
    }
    void ChooseStorage(TabInstall& page) { Button(page, "chooseStorageButton")->click(); }

    // Made under the fixture's folder, beside the fixture's own card.
    const std::string otherCard = folder / "other-card";
    kestrova_wizard::LogicalDrive other;
    testing::ScriptedTargetChooser chooser;
};

TEST_F(ChooseStorageTest, TheSameTargetKeepsTheChain) {
    auto page = SynchronizedPage();
    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-b"));
    const auto service = page->Service();
    chooser.action = [&] { kestrova_wizard::SelectDrive(drive); };
    ChooseStorage(*page);
    ASSERT_EQ(chooser.calls.size(), 1u);
    // The chooser is asked not to quit on cancel, and the room required is the grid's current
    // marked size.
    EXPECT_FALSE(chooser.calls[0].quitOnCancel);
    EXPECT_EQ(chooser.calls[0].required, page->Grid()->MarkedSize());
    // The selected drive is the current one, so the same service object stays and no new catalogue
    // request is made.
    EXPECT_EQ(page->Service(), service);
    EXPECT_EQ(server.RequestCount("/catalogue"), 1u);
}

TEST_F(ChooseStorageTest, AnotherTargetGetsItsOwnChainAndSynchronization) {
    auto page = SynchronizedPage();
    const auto service = page->Service();
    QSignalSpy ended(page.get(), &TabInstall::SynchronizationEnded);
    chooser.action = [&] { kestrova_wizard::SelectDrive(other); };
    ChooseStorage(*page);
    // A different target replaces the service, and the new one starts its own synchronization: two
    // catalogue requests in all.
    EXPECT_NE(page->Service(), service);
    ASSERT_TRUE(testing::WaitFor([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended.front().front().toInt(), 0);
    EXPECT_EQ(server.RequestCount("/catalogue"), 2u);
    EXPECT_TRUE(page->findChild<QLabel*>("targetLabel")->text().contains(
        QString::fromStdString(other.root.str())));

    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-a"));
    Button(*page, "installButton")->click();
    // Install now writes to the new target's install folder and nothing to the first card.
    EXPECT_TRUE(std::filesystem::exists(otherCard + "/" + kInstallFolder + "/map-a/a1.dat"));
    EXPECT_FALSE(std::filesystem::exists(OnCard("map-a/a1.dat")));
}

TEST_F(ChooseStorageTest, ABusyServiceKeepsTheOldTarget) {
    auto page = SynchronizedPage();
    const auto service = page->Service();
    // Stall keeps the synchronization running, so the service is still synchronizing when the
    // choice comes.
    server.Serve("/catalogue", TestResponse::Stall());
    page->StartSynchronization();
    ASSERT_EQ(service->GetState(), UpdaterService::kStateSynchronizing);
    chooser.action = [&] { kestrova_wizard::SelectDrive(other); };
    ChooseStorage(*page);
    EXPECT_EQ(page->Service(), service);
    // The choice is undone: the selected target remains the first card.
    EXPECT_EQ(kestrova_wizard::GetSelectedTarget().selectedDrive.root, drive.root);
    // Releases the stalled request so the service can finish before teardown.
    server.ReleaseStalls();
}

TEST_F(ChooseStorageTest, ACancelledChoiceChangesNothing) {
    auto page = SynchronizedPage();
    const auto service = page->Service();
    // kBack ends the chooser without a choice, and the service stays the same object.
    chooser.answer = TargetChooser::Result::kBack;
    ChooseStorage(*page);
    EXPECT_EQ(page->Service(), service);
}

// The same page on the "\\Storage Card" volume of a running tov-device.
class DeviceTabInstallTest : public TabInstallTest {
protected:
    void SetUp() override {
        TabInstallTest::SetUp();
        // The device must be running before its mount points can be listed.
        ASSERT_TRUE(device.Start());
        std::vector<MountPoint> volumes;
        ASSERT_TRUE(kestrova_wizard::ListDeviceMountPoints(volumes));
        for (const MountPoint& volume : volumes) {
            // The last volume whose path contains "Storage Card" is kept; SetUp fails if there is
            // none.
            if (volume.path.str().find("Storage Card") != std::string::npos) card = volume;
        }
        ASSERT_FALSE(card.path.empty());
        kestrova_wizard::SelectMountPoint(card);
    }
    void TearDown() override {
        // Selects the fixture's card drive again, so the next test does not start on this test's
        // device volume.
        kestrova_wizard::SelectDrive(drive);
        TabInstallTest::TearDown();
    }

    kestrova_wizard::testing::DeviceServer device;
    MountPoint card;
};

TEST_F(DeviceTabInstallTest, InstallsOntoTheDevicesCardAndRemovesAgain) {
    auto page = SynchronizedPage();
    EXPECT_TRUE(page->findChild<QLabel*>("targetLabel")->text().contains("Storage Card"));
    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-a"));
    Button(*page, "installButton")->click();
    EXPECT_EQ(dialogs.shown,
              (std::vector<std::string>{"DlgInstall", "InstSuccessDialog"}));
    EXPECT_EQ(ReadFileContent(device.OnCard("map-a/a1.dat")), "first file of a");
    EXPECT_EQ(ReadFileContent(device.OnCard("map-a/a2.dat")), "second file of a");
    // An install onto the device also leaves a "packages" entry on its card.
    EXPECT_TRUE(std::filesystem::exists(device.OnCard("packages")));

    page->SetMode(true);
    ASSERT_NO_FATAL_FAILURE(Mark(*page, "map-a"));
    Button(*page, "installButton")->click();
    EXPECT_EQ(dialogs.resultTexts.back(), Text("TAB_UISUCC_1"));
    EXPECT_FALSE(std::filesystem::exists(device.OnCard("map-a/a1.dat")));
}

// The same on a device volume: its old version is read back through the agent.
TEST_F(DeviceTabInstallTest, AnUpdateThatCannotFitBesideTheOldOneGoesThroughTheComputer) {
    auto page = SynchronizedPage();
    QStringList busy;
    ASSERT_NO_FATAL_FAILURE(UpdateThroughTheComputer(
        *page,
        [&] {
            MountPoint tiny = card;
            tiny.freeBytes = 8;
            tiny.totalBytes = 1 << 20;
            kestrova_wizard::SelectMountPoint(tiny);
        },
        "the device", busy));
    EXPECT_EQ(dialogs.shown,
              (std::vector<std::string>{"DlgInstall", "InstSuccessDialog"}));
    EXPECT_EQ(ReadFileContent(device.OnCard("map-a/a1.dat")), "first file of a, 2");
    EXPECT_EQ(ReadFileContent(device.OnCard("map-a/a2.dat")), "second file of a");
}

TEST_F(DeviceTabInstallTest, AnUnreachableDeviceLeavesThePageWithoutAChain) {
    // Stopped before the page is built, so the page cannot make a service for the device's volume.
    ASSERT_TRUE(device.Stop());
    TabInstall page(settings.get());
    EXPECT_EQ(page.Service(), nullptr);
    EXPECT_EQ(StatusOf(page), Text("DLG_TI_TARGETERR"));
    // With no service the click starts nothing, and the status keeps the target error.
    Button(page, "getAvailableItemsButton")->click();  // nothing to start, nothing breaks
    EXPECT_EQ(StatusOf(page), Text("DLG_TI_TARGETERR"));
    // The way forward stays open: another choice, or the same one again.
    EXPECT_TRUE(Button(page, "chooseStorageButton")->isEnabled());
    // Install stays off while there is no service, but choosing storage remains possible.
    EXPECT_FALSE(Button(page, "installButton")->isEnabled());
}

TEST_F(DeviceTabInstallTest, ChoosingTheSameTargetAgainAfterAFailedChangeRetries) {
    auto page = SynchronizedPage();
    ASSERT_GT(page->Grid()->topLevelItemCount(), 0);
    testing::ScriptedTargetChooser chooser;
    // The device goes away; the change to its other volume fails.
    std::vector<MountPoint> volumes;
    ASSERT_TRUE(kestrova_wizard::ListDeviceMountPoints(volumes));
    MountPoint root;
    for (const MountPoint& volume : volumes) {
        // Any volume other than the card volume serves as the second target.
        if (volume.path.str().find("Storage Card") == std::string::npos) root = volume;
    }
    ASSERT_FALSE(root.path.empty());
    ASSERT_TRUE(device.Stop());
    chooser.action = [&] { kestrova_wizard::SelectMountPoint(root); };
    Button(*page, "chooseStorageButton")->click();
    EXPECT_EQ(page->Service(), nullptr);
    // After a failed change the grid is emptied, so packages of the old target are no longer
    // offered.
    EXPECT_EQ(page->Grid()->topLevelItemCount(), 0);  // nothing of the old target on offer
    EXPECT_FALSE(Button(*page, "installButton")->isEnabled());
    EXPECT_EQ(StatusOf(*page), Text("DLG_TI_TARGETERR"));
    EXPECT_TRUE(Button(*page, "chooseStorageButton")->isEnabled());

    // The device is back (its address set anew); the same choice again starts the chain.
    device.address.reset();
    ASSERT_TRUE(device.Start());
    QSignalSpy ended(page.get(), &TabInstall::SynchronizationEnded);
    // The chooser's action is unchanged, so the same volume is chosen again; now that the device
    // is up, a service and a synchronization follow.
    Button(*page, "chooseStorageButton")->click();
    ASSERT_NE(page->Service(), nullptr);
    ASSERT_TRUE(testing::WaitFor([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended.front().front().toInt(), 0);
    EXPECT_GT(page->Grid()->topLevelItemCount(), 0);
}

// Ticks on the user-interface thread and keeps the longest time between two ticks, the end of
// the measured work counting as a tick.
class Heartbeat {
public:
    Heartbeat() {
        // Ticks every 5 ms; any much longer gap means the event loop was held up.
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { _Tick(); });
    }
    void Start() {
        longest_ = 0;
        clock_.start();
        // last_ restarts at 0 when the clock does, so the first gap is measured from Start.
        last_ = 0;
        timer_.start();
    }
    int64_t Stop() {
        // A last tick at the end counts the time from the previous tick to the end of the work,
        // even when no timer tick fired during it.
        _Tick();
        timer_.stop();
        return longest_;
    }

private:
    void _Tick() {
        const int64_t now = clock_.elapsed();
        // Only the widest gap is kept; the number of ticks is not counted.
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    int64_t last_ = 0;
    int64_t longest_ = 0;
};

// Makes the device's agent answer late: its answer cannot be written while a folder holds the
// answer's name, so it ends leaving its running flag; a second after the flag shows, this
// (on the user-interface thread) clears both and the wizard's next try gets the answer.
class LateAgent {
public:
    explicit LateAgent(const kestrova_wizard::testing::DeviceServer& device)
        : output_(device.device.Host("tov_agent_output.dta")),
          flag_(device.device.Host("tov_agent_running.flg")) {
        // Checks every 20 ms on the thread that owns the timer.
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { _Check(); });
    }
    void Arm() {
        // Creating a subfolder makes the output path a folder, so the agent's answer cannot be
        // written there.
        std::filesystem::create_directories(output_ / "in-the-way");
        // Invalidated so that each Arm times a new sighting of the flag.
        seen_.invalidate();
        timer_.start();
    }
    int Released() const { return released_; }

private:
    void _Check() {
        // Nothing happens until the agent's running flag appears.
        if (!std::filesystem::exists(flag_)) return;
        // The first check that sees the flag starts the one-second count.
        if (!seen_.isValid()) seen_.start();
        if (seen_.elapsed() < kLateMs) return;
        // The output folder and then the flag are removed, so the wizard's next try gets a real
        // answer.
        std::filesystem::remove_all(output_);
        std::filesystem::remove(flag_);
        ++released_;
        // Stopped after one release, so each Arm lets out exactly one late answer.
        timer_.stop();
    }
    static constexpr int64_t kLateMs = 1000;
    const std::filesystem::path output_;
    const std::filesystem::path flag_;
    QTimer timer_;
    QElapsedTimer seen_;
    int released_ = 0;
};

TEST_F(DeviceTabInstallTest, TheWindowKeepsPaintingWhileTheDeviceAnswersLate) {
    // Far below the agent's one-second delay, so an event loop that waited for the agent would
    // break this limit.
    constexpr int64_t kMaxGapMs = 100;
    auto page = SynchronizedPage();
    Heartbeat heartbeat;
    LateAgent late(device);
    testing::ScriptedTargetChooser chooser;
    const auto report = [](const char* what, int64_t gap) {
        std::printf("heartbeat: longest gap %lld ms during %s\n", static_cast<long long>(gap),
                    what);
    };

    late.Arm();
    heartbeat.Start();
    // Refresh(true) reaches the device; the whole second of waiting must leave the timer ticking.
    page->Refresh(true);
    int64_t gap = heartbeat.Stop();
    report("a refresh", gap);
    // The count going from 1 to 2 to 3 below shows each action hit the late agent exactly once.
    EXPECT_EQ(late.Released(), 1);
    EXPECT_LE(gap, kMaxGapMs) << "refresh";
    EXPECT_FALSE(page->Busy());
    EXPECT_TRUE(Button(*page, "refreshButton")->isEnabled());

    late.Arm();
    heartbeat.Start();
    // Switching to uninstall mode also reads from the device and must not block either.
    page->SetMode(true);
    gap = heartbeat.Stop();
    report("a mode switch", gap);
    EXPECT_EQ(late.Released(), 2);
    EXPECT_LE(gap, kMaxGapMs) << "mode switch";

    // A change of target: the device's volumes listed as the second step lists them, then the
    // new chain's start on the other volume.
    std::vector<MountPoint> volumes;
    ASSERT_TRUE(kestrova_wizard::ListDeviceMountPoints(volumes));
    MountPoint root;
    for (const MountPoint& volume : volumes) {
        if (volume.path.str().find("Storage Card") == std::string::npos) root = volume;
    }
    ASSERT_FALSE(root.path.empty());
    chooser.action = [&] {
        SystemTargetLister lister;
        std::optional<std::vector<DeviceVolume>> listed;
        // The volume list is read off the user-interface thread; an ASSERT failure inside the
        // action leaves only the action.
        RunOffThread([&] { listed = lister.DeviceVolumes(); });
        ASSERT_TRUE(listed.has_value());
        for (size_t i = 0; i < listed->size(); ++i) {
            // Selects by index the listed volume whose path matches the other volume found above.
            if ((*listed)[i].path == root.path) lister.SelectDeviceVolume(i);
        }
    };
    QSignalSpy ended(page.get(), &TabInstall::SynchronizationEnded);
    late.Arm();
    heartbeat.Start();
    Button(*page, "chooseStorageButton")->click();
    gap = heartbeat.Stop();
    report("a change of target", gap);
    EXPECT_EQ(late.Released(), 3);
    EXPECT_LE(gap, kMaxGapMs) << "change of target";
    // The change lands on the other volume, and the new service's synchronization must end with 0.
    EXPECT_EQ(kestrova_wizard::GetSelectedTarget().selectedMountPoint.path, root.path);
    ASSERT_NE(page->Service(), nullptr);
    ASSERT_TRUE(testing::WaitFor([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended.front().front().toInt(), 0);
}

}  // namespace
}  // namespace kestrova_wizard::ui
