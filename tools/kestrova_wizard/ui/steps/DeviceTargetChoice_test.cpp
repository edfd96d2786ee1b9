// The target choice against a real tov-device, through the client library the wizard loads.

#include <gtest/gtest.h>

#include <QRadioButton>
#include <memory>

#include "tools/install_target/ConnectQuestion.h"
#include "tools/install_target/DeviceTargetFixture_test.h"
#include "tools/install_target/SelectedTarget.h"
#include "tools/kestrova_wizard/ui/dialogs/WizardConnectQuestion.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep1.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep2.h"
#include "tools/kestrova_wizard/ui/steps/TargetLister.h"
#include "tools/kestrova_wizard/ui/testing/ScriptedQuestions.h"
#include "tools/kestrova_wizard/ui/testing/UiTest.h"
#include "tools/kestrova_wizard/ui/testing/WindowScript.h"

namespace kestrova_wizard::ui {
namespace {

class DeviceTargetChoiceTest : public ::testing::Test {
protected:
    // Each test starts with a plain drive selected, so a device target seen later can only come
    // from that test's choice; the wizard's connect question is installed for the dialogs to ask
    // through.
    void SetUp() override {
        SelectDrive(LogicalDrive{});
        SetConnectQuestion(std::make_shared<WizardConnectQuestion>());
    }
    void TearDown() override {
        // Stop is checked in every test, including the one that never started the server.
        SetConnectQuestion(nullptr);
        EXPECT_TRUE(device.Stop());
    }

    // English texts, so the item and question strings compared below match.
    std::unique_ptr<quorvalib::localization::LocaleManager> locales =
        testing::LoadLocales(testing::kEnglish);
    testing::ScriptedQuestions questions;
    kestrova_wizard::testing::DeviceServer device;
    SystemTargetLister lister;
};

TEST_F(DeviceTargetChoiceTest, TheDevicesVolumesAreListedAndTheChosenOneSelected) {
    ASSERT_TRUE(device.Start());
    // A required size of 0 and no parent window; only the device radio's state is checked here.
    DlgInstStep1 step1({&lister, 0, nullptr});
    step1.show();
    EXPECT_TRUE(step1.findChild<QRadioButton*>("deviceRadio")->isEnabled());
    step1.hide();

    // 100 * 1024 * 1024 = 104857600 bytes are required, which the preselection checks against each
    // volume's free space.
    DlgInstStep2 step2(true, {&lister, 100 * 1024 * 1024, nullptr});
    const QStringList items = step2.Items();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_TRUE(items.contains(QString::fromUtf8("Storage Card \u2014 1024 MB free of 1024 MB")))
        << items.join(" | ").toStdString();
    EXPECT_TRUE(step2.SelectedPath().startsWith("\\Storage Card")) << step2.SelectedPath().toStdString();
    // The first volume with room: the object store of 64 MB has too little.
    EXPECT_TRUE(step2.SelectedItem().contains("Storage Card"));
    step2.open();
    // Next on an item with enough room ends the dialog with 3 and records the device volume as the
    // target, without asking any question.
    testing::Click(&step2, "nextButton");
    EXPECT_EQ(step2.result(), 3);
    const SelectedTarget target = GetSelectedTarget();
    EXPECT_TRUE(target.targetIsDevice);
    EXPECT_NE(target.selectedMountPoint.path.str().find("Storage Card"), std::string::npos);
    EXPECT_TRUE(questions.asked.empty());
}

TEST_F(DeviceTargetChoiceTest, ADeviceThatDoesNotAnswerAndIsGivenUpSendsTheUserBack) {
    // No server runs: the connection fails and the user declines to try again.
    DlgInstStep2 step2(true, {&lister, 0, nullptr});
    // Run returns 1 without ever calling exec: the constructor's connection attempt failed, the
    // retry question was declined, and gaveUp_ was set.
    EXPECT_EQ(step2.Run(), 1);
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].text, "Cannot connect to the device. Try again?");
    // A given-up device choice leaves the target from SetUp, which is not a device.
    EXPECT_FALSE(GetSelectedTarget().targetIsDevice);
}

}  // namespace
}  // namespace kestrova_wizard::ui
