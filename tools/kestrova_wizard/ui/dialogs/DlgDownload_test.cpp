/*
 * Checks the download dialog against a test update service: the filtering of orders, result 3 on
 * success and 2 on failure, the label prefix with its percentage, the cancel question, the
 * grid-to-install flow and the detail line with sizes, speed, time left and package. Tests that
 * watch a running task hold the service thread, post progress events by hand and release the hold
 * before waiting for the window to close.
 */
#include "tools/kestrova_wizard/ui/dialogs/DlgDownload.h"

#include <gtest/gtest.h>

#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep3.h"
#include "tools/kestrova_wizard/ui/testing/ServiceDialogTest.h"

namespace kestrova_wizard::ui {
namespace {

using updaterlib::PackageOrder;
using updaterlib::ProgressEvent;
using updaterlib::servicetest::Done;
using updaterlib::servicetest::TestResponse;

using DlgDownloadTest = testing::ServiceDialogTest;

TEST_F(DlgDownloadTest, KeepsOnlyTheOrdersThatDoSomething) {
    // A null service is enough because only the constructor's filtering is checked; ids 2 and 3
    // are the orders whose operation is not none.
    DlgDownload dialog(nullptr, {{1, 1}, {2, 4}, {3, 2}, {4, 1}});
    const std::vector<PackageOrder> kept = dialog.Orders();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, 2);
    EXPECT_EQ(kept[1].id, 3);
}

TEST_F(DlgDownloadTest, PreparesTheOrdersAndEndsWithThree) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    DlgDownload dialog(service, {{mapId, updaterlib::kOperationInstall}});
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), 3);
    EXPECT_EQ(StatusOf("map-a", "1.0"), "3/4");
    EXPECT_TRUE(LabelOf(dialog).startsWith("Downloading ("));
}

TEST_F(DlgDownloadTest, AFailedDownloadEndsWithTwo) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    // A 404 for one file of the map makes the preparation fail, so the dialog ends with 2.
    server.Serve(map.FileUrlPath("a2.dat"), TestResponse::Status(404));
    DlgDownload dialog(service, {{mapId, updaterlib::kOperationInstall}});
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), 2);
}

TEST_F(DlgDownloadTest, ShowsThePercentageOfAnyProgressAfterThePrefix) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    auto czech = testing::LoadLocales(testing::kCzech);
    // The hold keeps the task running, so progress posted by the test is what the label shows
    // until set_value releases it.
    auto hold = HoldServiceThread();
    DlgDownload dialog(service, {{mapId, updaterlib::kOperationInstall}});
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return dialog.Running(); }));
    // Before any progress the label is the prefix alone, here in Czech.
    EXPECT_EQ(LabelOf(dialog), "Stahování");
    // 1536 of 2048 halves to 768 of 1024, shown as 75%.
    Progress(ProgressEvent::kDownloading, 1536, 2048);
    ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(dialog) == "Stahování (75%)"; }));
    // A zero total shows 0%.
    Progress(ProgressEvent::kChecking, 0, 0);
    ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(dialog) == "Stahování (0%)"; }));
    // A removal count of 9 over 4 is expected at 100%, and the prefix stays the download's because
    // it follows the orders, not the event kind.
    Progress(ProgressEvent::kRemoving, 9, 4);
    ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(dialog) == "Stahování (100%)"; }));
    hold->set_value();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
}

TEST_F(DlgDownloadTest, CancelAnsweredNoGoesOnAndYesCancelsTheService) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    const size_t before = recorder.Dones().size();
    auto hold = HoldServiceThread();
    DlgDownload dialog(service, {{mapId, updaterlib::kOperationInstall}});
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return dialog.Running(); }));

    // Answering No leaves the window open and still following progress.
    questions.answers = {QMessageBox::No};
    Cancel(dialog);
    EXPECT_TRUE(dialog.isVisible());
    Progress(ProgressEvent::kDownloading, 1, 2);
    ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(dialog) == "Downloading (50%)"; }));

    // Answering Yes closes the window at once with result 2, while the service's own end is
    // recorded only after the hold is released, as kind 2 with code 22.
    questions.answers = {QMessageBox::Yes};
    Cancel(dialog);
    ASSERT_EQ(questions.asked.size(), 2u);
    EXPECT_EQ(questions.asked[1].text, "Do you really want to end the installation?");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 2);
    hold->set_value();
    ASSERT_TRUE(recorder.WaitDones(before + 1));
    EXPECT_EQ(recorder.LastDone().kind, 2);
    EXPECT_EQ(recorder.LastDone().code, 22);
}

// The grid filled from the service, its orders prepared, then installed: the whole install
// flow these windows carry.
TEST_F(DlgDownloadTest, GridOrdersRunThroughDownloadAndInstallation) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    InstallGrid grid;
    // The toggled row is what grid.Orders() hands to the download below.
    ASSERT_TRUE(grid.Fill(*service, false));
    const auto rows = grid.RowsOf(mapId);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->text(0), "map-a 1.0");
    ASSERT_TRUE(grid.ToggleRow(rows[0]));

    DlgDownload download(service, grid.Orders());
    download.open();
    ASSERT_TRUE(testing::WaitFor([&] { return !download.isVisible(); }));
    ASSERT_EQ(download.result(), 3);
    // The install step runs only after the preparation returned 3; the installed file is then read
    // from the target.
    DlgInstStep3 install(service);
    install.open();
    ASSERT_TRUE(testing::WaitFor([&] { return !install.isVisible(); }));
    EXPECT_EQ(install.result(), 3);
    EXPECT_EQ(FileText("map-a/a1.dat"), "first file of a");

    // Filling again with true after the install still gives one row for the map.
    ASSERT_TRUE(grid.Fill(*service, true));
    EXPECT_EQ(grid.RowsOf(mapId).size(), 1u);
}

constexpr uint64_t kMB = 1024 * 1024;

class ProgressLineTest : public DlgDownloadTest {
protected:
    // Takes done and total before the item counts, then passes them in the order the event's
    // constructor takes them: done, itemDone, total, itemTotal.
    void Post(uint32_t kind, uint64_t done, uint64_t total, uint64_t itemDone, uint64_t itemTotal,
              const char* file, const char* package = "") {
        auto event = std::make_unique<ProgressEvent>(kind, done, itemDone, total, itemTotal,
                                                     Astring(file));
        event->package = Astring(package);
        service->PostProgress(std::move(event));
    }
    static QString ToolTipOf(const QWidget& dialog, const char* name) {
        const auto* label = dialog.findChild<QLabel*>(name);
        // "<missing>" makes an absent label fail the comparison with a readable value.
        return label ? label->toolTip() : "<missing>";
    }
};

TEST_F(ProgressLineTest, TheDownloadTellsSizesSpeedTimeLeftAndTheCurrentPackage) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    auto hold = HoldServiceThread();
    DlgDownload dialog(service, {{mapId, updaterlib::kOperationInstall}});
    int64_t now = 0;
    // The injected clock sets the elapsed time between events: 0 ms, then 5000 ms.
    dialog.SetClock([&now] { return now; });
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return dialog.Running(); }));
    // The detail line stays hidden until the first progress arrives.
    EXPECT_FALSE(dialog.findChild<QLabel*>("detailLabel")->isVisible());

    // The service counts each byte twice, downloaded and checked.
    Post(ProgressEvent::kDownloading, 2 * 291 * kMB, 2 * 661 * kMB, 10, 40, "maps/germany.fpk",
         "Germany 2011");
    ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(dialog, "detailLabel") == "291 of 661 MB"; }))
        << LabelOf(dialog, "detailLabel").toStdString();
    now = 5000;
    // 21 MB more in 5 s gives 4.2 MB/s; the 349 MB still left take about 83 s, shown as about 1
    // minute.
    Post(ProgressEvent::kChecking, 2 * 312 * kMB, 2 * 661 * kMB, 20, 40, "maps/germany.fpk",
         "Germany 2011");
    ASSERT_TRUE(testing::WaitFor([&] {
        return LabelOf(dialog, "detailLabel") ==
               QString::fromUtf8("312 of 661 MB \u00b7 4.2 MB/s \u00b7 about 1 minute left");
    })) << LabelOf(dialog, "detailLabel").toStdString();
    // 312 of 661 is 47.2%, shown as 47%.
    EXPECT_EQ(LabelOf(dialog), "Downloading (47%)");
    // The package by its display name, with its own bar; its file in the tool tip.
    EXPECT_EQ(LabelOf(dialog, "fileLabel"), Text("DLG_DOWN_PACKAGE"));
    EXPECT_EQ(LabelOf(dialog, "fileNameLabel"), "Germany 2011");
    EXPECT_EQ(ToolTipOf(dialog, "fileNameLabel"), "Germany 2011\nmaps/germany.fpk");
    EXPECT_TRUE(dialog.findChild<QLabel*>("fileNameLabel")->isVisible());
    const auto* fileBar = dialog.findChild<QProgressBar*>("fileProgressBar");
    EXPECT_TRUE(fileBar->isVisible());
    // Item counts of 20 of 40 put the package's own bar at 50.
    EXPECT_EQ(fileBar->value(), 50);
    // A removal in the same preparation names its file as a file.
    Post(ProgressEvent::kRemoving, kMB, 4 * kMB, 0, 0, "maps/austria.fpk");
    ASSERT_TRUE(testing::WaitFor([&] {
        return LabelOf(dialog, "fileNameLabel") == "maps/austria.fpk";
    })) << LabelOf(dialog, "fileNameLabel").toStdString();
    EXPECT_EQ(LabelOf(dialog, "fileLabel"), Text("DLG_IS4_FILE"));
    hold->set_value();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
}

TEST_F(ProgressLineTest, UninstallingSaysRemovingInBothDialogsAndLanguages) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    for (const auto& [lcid, removing] :
         {std::pair{testing::kEnglish, "Removing"}, std::pair{testing::kCzech, "Odebírání"}}) {
        auto language = testing::LoadLocales(lcid);
        const QString word = QString::fromUtf8(removing);
        {
            // The uninstall-only order makes the label say the removal word before any progress;
            // done(2) closes it without a service.
            DlgDownload download(nullptr, {{mapId, updaterlib::kOperationUninstall}});
            EXPECT_TRUE(download.OnlyRemoves());
            download.open();
            ASSERT_TRUE(testing::WaitFor([&] { return download.Running(); }));
            EXPECT_EQ(LabelOf(download), word);
            download.done(2);
        }
        auto hold = HoldServiceThread();
        DlgInstStep3 step3(service, nullptr, true);
        EXPECT_EQ(LabelOf(step3), word);
        step3.open();
        ASSERT_TRUE(testing::WaitFor([&] { return step3.Running(); }));
        // Installing progress is not this run's; the removal's is shown with its file.
        Post(ProgressEvent::kInstalling, 3 * kMB, 4 * kMB, 0, 0, "other.dat");
        Post(ProgressEvent::kRemoving, kMB, 4 * kMB, 0, 0, "map-a/a1.dat");
        ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(step3) == word + " (25%)"; }))
            << LabelOf(step3).toStdString();
        // The detail line shows 1 MB of 4 MB as "1.0" of "4.0 MB".
        EXPECT_EQ(LabelOf(step3, "detailLabel"), Text("DLG_PROG_OF").arg("1.0", "4.0 MB"));
        EXPECT_EQ(ToolTipOf(step3, "fileNameLabel"), "map-a/a1.dat");
        EXPECT_EQ(LabelOf(step3, "fileLabel"), Text("DLG_IS4_FILE"));
        hold->set_value();
        ASSERT_TRUE(testing::WaitFor([&] { return !step3.isVisible(); }));
    }
}

}  // namespace
}  // namespace kestrova_wizard::ui
