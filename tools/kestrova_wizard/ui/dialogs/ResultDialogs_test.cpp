#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "tools/kestrova_wizard/ui/dialogs/ConnDevSplashDlg.h"
#include "tools/kestrova_wizard/ui/dialogs/InstFailedDialog.h"
#include "tools/kestrova_wizard/ui/dialogs/InstSuccessDialog.h"
#include "tools/kestrova_wizard/ui/testing/UiTest.h"

namespace kestrova_wizard::ui {
namespace {

using testing::kCzech;
using testing::kEnglish;

QString LabelOf(const QWidget& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(name);
    return label ? label->text() : "<missing>";
}
QString ButtonOf(const QWidget& dialog, const char* name) {
    const auto* button = dialog.findChild<QPushButton*>(name);
    return button ? button->text() : "<missing>";
}

TEST(ResultDialogsTest, ShowTheInstallOrUninstallTextInBothLanguages) {
    struct Case {
        int lcid;
        bool uninstall;
        const char* failed;
        const char* succeeded;
        const char* close;
    };
    for (const Case& c : {
             Case{kEnglish, false, "The installation failed.",
                  "The installation finished successfully.", "&Close"},
             Case{kEnglish, true, "The uninstallation failed.",
                  "The uninstallation finished successfully.", "&Close"},
             Case{kCzech, false, "Instalace se nezdařila.", "Instalace byla úspěšně dokončena.",
                  "&Skončit"},
             Case{kCzech, true, "Odinstalace se nezdařila.",
                  "Odinstalace byla úspěšně dokončena.", "&Skončit"},
         }) {
        auto locales = testing::LoadLocales(c.lcid);
        InstFailedDialog failed;
        InstSuccessDialog succeeded;
        failed.SetUninstall(c.uninstall);
        succeeded.SetUninstall(c.uninstall);
        EXPECT_EQ(LabelOf(failed, "resultLabel"), QString::fromUtf8(c.failed));
        EXPECT_EQ(LabelOf(succeeded, "resultLabel"), QString::fromUtf8(c.succeeded));
        EXPECT_EQ(ButtonOf(failed, "closeButton"), QString::fromUtf8(c.close));
        EXPECT_EQ(failed.windowTitle(), "Quorva Wizard");
        EXPECT_EQ(succeeded.windowTitle(), "Quorva Wizard");
    }
}

TEST(ResultDialogsTest, CloseEndsWithThreeAndTheCloseBoxAsACancel) {
    auto locales = testing::LoadLocales(kEnglish);
    InstSuccessDialog dialog;
    dialog.open();
    QTest::mouseClick(dialog.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), 3);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return dialog.isVisible(); }));
    dialog.close();
    EXPECT_EQ(dialog.result(), 2);
}

TEST(ResultDialogsTest, TheSplashSaysItConnectsAndHidesItsButton) {
    for (const auto& [lcid, text] : {std::pair{kEnglish, "Connecting to the device..."},
                                     std::pair{kCzech, "Připojuji se k zařízení..."}}) {
        auto locales = testing::LoadLocales(lcid);
        ConnDevSplashDlg splash;
        splash.ShowNow();
        EXPECT_TRUE(splash.isVisible());
        EXPECT_EQ(LabelOf(splash, "message"), QString::fromUtf8(text));
        const auto* cancel = splash.findChild<QPushButton*>("cancelButton");
        ASSERT_NE(cancel, nullptr);
        EXPECT_FALSE(cancel->isVisible());
        EXPECT_EQ(cancel->text(), Text("BTN_CANCEL"));
    }
}

}  // namespace
}  // namespace kestrova_wizard::ui
