/*
 * Tests the installation progress step against a service set up by ServiceDialogTest: its texts in
 * English and Czech, a full install ending with 3, the percentages it shows for installing events
 * only, the question before a cancel, and a refused processing ending with 2. Where progress must
 * be watched mid-run, HoldServiceThread keeps the service thread waiting until its promise is set.
 */
#include "tools/kestrova_wizard/ui/steps/DlgInstStep3.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tools/kestrova_wizard/ui/testing/ServiceDialogTest.h"

namespace kestrova_wizard::ui {
namespace {

using updaterlib::ProgressEvent;
using updaterlib::servicetest::Done;

using DlgInstStep3Test = testing::ServiceDialogTest;

TEST_F(DlgInstStep3Test, TextsByKeyInBothLanguages) {
    for (const auto& [lcid, total, cancel] :
         {std::tuple{testing::kEnglish, "Installing Quorva GPS Navigation", "Cancel"},
          std::tuple{testing::kCzech, "Instalace Quorva GPS Navigation", "Storno"}}) {
        // Loaded anew for each language and held for the whole iteration, so the dialog's
        // constructor takes its texts from it.
        auto texts = testing::LoadLocales(lcid);
        // Never opened, so a null service is enough and only the constructor's texts are checked.
        DlgInstStep3 dialog(nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Quorva Wizard");
        EXPECT_EQ(LabelOf(dialog), QString::fromUtf8(total));
        EXPECT_EQ(dialog.findChild<QPushButton*>("cancelButton")->text(), cancel);
        const auto* file = dialog.findChild<QLabel*>("fileLabel");
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->isHidden());
    }
}

TEST_F(DlgInstStep3Test, InstallsThePreparedPackagesAndEndsWithThree) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    // The test goes on only when the install was prepared with code 0.
    ASSERT_EQ(Prepare({{mapId, updaterlib::kOperationInstall}}).code, 0);
    DlgInstStep3 dialog(service);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), 3);
    EXPECT_EQ(LabelOf(dialog), "Installing (100%)");
    EXPECT_EQ(BarOf(dialog), 100);
    EXPECT_EQ(StatusOf("map-a", "1.0"), "4/1");
    EXPECT_TRUE(questions.asked.empty());
}

TEST_F(DlgInstStep3Test, ShowsInstallationPercentagesOnly) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    ASSERT_EQ(Prepare({{mapId, updaterlib::kOperationInstall}}).code, 0);
    auto hold = HoldServiceThread();  // the processing waits; the dialog stays running
    DlgInstStep3 dialog(service);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return dialog.Running(); }));

    // 1536 of 2048 bytes gives 75%.
    Progress(ProgressEvent::kInstalling, 1536, 2048);
    ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(dialog) == "Installing (75%)"; }));
    EXPECT_EQ(BarOf(dialog), 75);
    // A total of 0 shows 0% rather than dividing by zero.
    Progress(ProgressEvent::kInstalling, 0, 0);
    ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(dialog) == "Installing (0%)"; }));
    // 3000 of a total of 2048 is capped at 100%.
    Progress(ProgressEvent::kInstalling, 3000, 2048);
    ASSERT_TRUE(testing::WaitFor([&] { return LabelOf(dialog) == "Installing (100%)"; }));
    // Removal progress is not shown: nothing is queued for it.
    Progress(ProgressEvent::kRemoving, 1, 4);
    // One pass of the event loop, where a queued removing event would have been delivered.
    QCoreApplication::processEvents();
    EXPECT_EQ(LabelOf(dialog), "Installing (100%)");
    EXPECT_EQ(BarOf(dialog), 100);

    // Releasing the service thread lets processing finish and the dialog close by itself with 3.
    hold->set_value();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), 3);
}

TEST_F(DlgInstStep3Test, CancelAsksFirstAndYesCancelsTheService) {
    ASSERT_NO_FATAL_FAILURE(StartWithMap());
    ASSERT_EQ(Prepare({{mapId, updaterlib::kOperationInstall}}).code, 0);
    const size_t before = recorder.Dones().size();
    auto hold = HoldServiceThread();
    DlgInstStep3 dialog(service);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return dialog.Running(); }));

    // A No keeps the dialog open and the service running.
    questions.answers = {QMessageBox::No};
    Cancel(dialog);
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].caption, "Quorva Wizard");
    EXPECT_EQ(questions.asked[0].text, "Do you really want to end the installation?");
    EXPECT_EQ(questions.asked[0].icon, QMessageBox::Question);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.Running());

    questions.answers = {QMessageBox::Yes};
    dialog.reject();  // the close box and Escape ask the same
    EXPECT_EQ(questions.asked.size(), 2u);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 2);

    hold->set_value();
    // The service's end of the cancelled task is observed only after its held thread has been
    // released.
    ASSERT_TRUE(recorder.WaitDones(before + 1));
    EXPECT_EQ(recorder.LastDone(), (Done{3, 22, ""}));
}

TEST_F(DlgInstStep3Test, AFailedProcessingEndsWithTwo) {
    ASSERT_NO_FATAL_FAILURE(StartIdleService());
    // Nothing idle to process: the service refuses while it synchronizes and answers 17.
    auto hold = HoldServiceThread();
    service->StartSynchronization();
    DlgInstStep3 dialog(service);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return !dialog.isVisible(); }));
    // The refusal ends the dialog by itself with 2, without any click.
    EXPECT_EQ(dialog.result(), 2);
    hold->set_value();
}

}  // namespace
}  // namespace kestrova_wizard::ui
