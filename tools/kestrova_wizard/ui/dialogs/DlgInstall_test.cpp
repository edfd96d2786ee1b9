/*
 * Checks the install dialog against a test update service: a plain run ending with 3, the download
 * and landing lines while their events interleave in two languages, a package whose file cannot be
 * fetched while the other still lands, and a cancel that waits for the service. Progress is posted
 * by hand while the service thread is held, and an injected clock sets the time between events so
 * speeds can be known.
 */
#include "tools/kestrova_wizard/ui/dialogs/DlgInstall.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>

#include "tools/kestrova_wizard/ui/testing/ServiceDialogTest.h"
#include "updaterlib/PackageTransaction.h"

namespace kestrova_wizard::ui {
namespace {

using updaterlib::PackageOutcome;
using updaterlib::ProgressEvent;
using updaterlib::servicetest::TestResponse;

constexpr uint64_t kMB = 1024 * 1024;

class DlgInstallTest : public testing::ServiceDialogTest {
protected:
    void Post(uint32_t kind, uint64_t done, uint64_t total, const char* file,
              const char* package = "") {
        // Item counts stay zero, so these events never show the download's item bar.
        auto event = std::make_unique<ProgressEvent>(kind, done, 0, total, 0, Astring(file));
        event->package = Astring(package);
        service->PostProgress(std::move(event));
    }
};

TEST_F(DlgInstallTest, DownloadsAndLandsTheOrdersInOneWindow) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    // Order {7, 1} is dropped as a none order, leaving only the map's.
    DlgInstall dialog(service, {{mapId, updaterlib::kOperationInstall}, {7, 1}}, false);
    EXPECT_EQ(dialog.Orders().size(), 1u);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), 3);
    EXPECT_EQ(FileText("map-a/a1.dat"), "first file of a");
    EXPECT_EQ(StatusOf("map-a", "1.0"), "4/1");
    ASSERT_EQ(dialog.Outcomes().size(), 1u);
    EXPECT_EQ(dialog.Outcomes()[0].kind, PackageOutcome::Kind::kInstalled);
}

// The download and the landing each keep their own line while their events interleave; the
// main bar and its line are the whole change's, in the window's language.
TEST_F(DlgInstallTest, TheDownloadAndTheLandingSideBySide) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    for (const auto& [lcid, installing, writing] :
         {std::tuple{testing::kEnglish, "Installing", "Writing to the device:"},
          std::tuple{testing::kCzech, "Instalace", "Zapisuje se do zařízení:"}}) {
        auto language = testing::LoadLocales(lcid);
        auto hold = HoldServiceThread();
        // With device true, the landing caption says it writes to the device.
        DlgInstall dialog(service, {{mapId, updaterlib::kOperationInstall}}, true);
        int64_t now = 0;
        dialog.SetClock([&now] { return now; });
        dialog.open();
        ASSERT_TRUE(testing::WaitFor([&] { return dialog.Running(); }));
        // 100 MB to download and write: 50 downloaded and checked, 20 written.
        Post(ProgressEvent::kDownloading, 2 * 50 * kMB, 2 * 100 * kMB, "maps/de.fpk", "Germany");
        Post(ProgressEvent::kInstalling, 20 * kMB, 100 * kMB, "maps/at.fpk");
        // (50 + 20) of (100 + 100) MB is 35%.
        const QString whole = QString::fromUtf8(installing) + " (35%)";
        ASSERT_TRUE(testing::WaitFor([&] {
            return LabelOf(dialog) == whole && LabelOf(dialog, "landingFileLabel") == "maps/at.fpk";
        })) << LabelOf(dialog).toStdString();
        EXPECT_EQ(LabelOf(dialog, "fileNameLabel"), "Germany");
        EXPECT_EQ(LabelOf(dialog, "landingLabel"), QString::fromUtf8(writing));
        EXPECT_EQ(LabelOf(dialog, "downloadDetailLabel"), Text("DLG_PROG_OF").arg("50", "100 MB"));
        EXPECT_EQ(LabelOf(dialog, "detailLabel"), Text("DLG_PROG_OF").arg("70", "200 MB"));
        EXPECT_EQ(dialog.findChild<QProgressBar*>("landingProgressBar")->value(), 20);
        // Five seconds later the speeds and times left are known: the whole change ends with
        // its slower part (the download: 48 MB at 0.4 MB/s, not the writing at 6 MB/s).
        now = 5000;
        // 50 to 52 MB in 5 s is 0.4 MB/s with 48 MB left, or 120 s; writing 30 MB in 5 s is 6 MB/s
        // with 50 MB left, about 8 s.
        Post(ProgressEvent::kDownloading, 2 * 52 * kMB, 2 * 100 * kMB, "maps/de.fpk", "Germany");
        Post(ProgressEvent::kInstalling, 50 * kMB, 100 * kMB, "maps/at.fpk");
        ASSERT_TRUE(testing::WaitFor([&] {
            return LabelOf(dialog, "detailLabel").contains(QString::fromUtf8("\u00b7")) &&
                   LabelOf(dialog, "landingFileLabel") == "maps/at.fpk" &&
                   dialog.findChild<QProgressBar*>("landingProgressBar")->value() == 50;
        })) << LabelOf(dialog, "detailLabel").toStdString();
        const QString download = LabelOf(dialog, "downloadDetailLabel");
        const QString total = LabelOf(dialog, "detailLabel");
        // The whole change's time left is the download's, and its line has no speed.
        EXPECT_EQ(total.section(QString::fromUtf8(" \u00b7 "), -1),
                  download.section(QString::fromUtf8(" \u00b7 "), -1))
            << total.toStdString() << " / " << download.toStdString();
        // One separator only: sizes and time left, with no speed.
        EXPECT_EQ(total.count(QString::fromUtf8("\u00b7")), 1) << total.toStdString();
        EXPECT_EQ(download.section(QString::fromUtf8(" \u00b7 "), -1),
                  Text("DLG_PROG_LEFT_MIN2").arg(2));
        hold->set_value();
        ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    }
}

// A package whose source can never give its file (an address off the web) fails alone with
// its reason; the other package still lands.
TEST_F(DlgInstallTest, APackageTheSourceLacksFailsAloneAndTheOtherLands) {
    ASSERT_NO_FATAL_FAILURE(StartIdleService());
    const updaterlib::servicetest::ServedPackage other{
        "map-b", "1.0", "europe", {{"b1.dat", "the only file of b"}}};
    ServeCatalogue({map, other});
    ASSERT_EQ(Synchronize().code, 0);
    mapId = IdOf("map-a", "1.0");
    // The redirect to a file address keeps one file of map-a from being fetched; map-b in the same
    // run still lands, and the result is 2 because not everything was done.
    server.Serve(map.FileUrlPath("a2.dat"), TestResponse::Redirect("file:///etc/hostname"));
    DlgInstall dialog(service,
                      {{mapId, updaterlib::kOperationInstall},
                       {IdOf("map-b", "1.0"), updaterlib::kOperationInstall}},
                      false);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), 2);
    EXPECT_EQ(FileText("map-b/b1.dat"), "the only file of b");
    EXPECT_EQ(FileText("map-a/a1.dat"), "<missing>");
    ASSERT_EQ(dialog.Outcomes().size(), 2u);
    for (const PackageOutcome& outcome : dialog.Outcomes()) {
        if (outcome.name == "map-b") {
            EXPECT_EQ(outcome.kind, PackageOutcome::Kind::kInstalled);
        } else {
            EXPECT_EQ(outcome.kind, PackageOutcome::Kind::kFailed);
            EXPECT_TRUE(updaterlib::PackageTransaction::SourceLacksFile(outcome.error))
                << outcome.reason;
        }
    }
}

// A cancel stops both parts and waits for the service's end: the result then says what
// stayed installed.
TEST_F(DlgInstallTest, CancelWaitsForTheServiceAndKeepsWhatItSays) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    auto hold = HoldServiceThread();
    DlgInstall dialog(service, {{mapId, updaterlib::kOperationInstall}}, false);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return dialog.Running(); }));
    questions.answers = {QMessageBox::Yes};
    Cancel(dialog);
    // Unlike the preparation dialog, a Yes keeps the window open, saying it is cancelling with the
    // button disabled, until the service ends.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(LabelOf(dialog), Text("DLG_PROG_CANCELLING"));
    EXPECT_FALSE(dialog.findChild<QPushButton*>("cancelButton")->isEnabled());
    Cancel(dialog);  // asks nothing more
    EXPECT_EQ(questions.asked.size(), 1u);
    hold->set_value();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), 2);
    ASSERT_EQ(dialog.Outcomes().size(), 1u);
    // The cancelled package is reported failed with the cancelled category, and none of its files
    // were written.
    EXPECT_EQ(dialog.Outcomes()[0].kind, PackageOutcome::Kind::kFailed);
    EXPECT_EQ(dialog.Outcomes()[0].error.category, updaterlib::TaskError::kCancelled);
    EXPECT_EQ(FileText("map-a/a1.dat"), "<missing>");
}

}  // namespace
}  // namespace kestrova_wizard::ui
