/*
 * Tests the result dialogs and the connecting splash in English and Czech. The tests cover the
 * texts chosen by mode, the result codes of Close and the close box, the per-package failure and
 * success lines and their HTML, the scrolling of a long list, and the names and keyboard reach of
 * the controls. Children are found by their object names.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include "tools/kestrova_wizard/ui/dialogs/ConnDevSplashDlg.h"
#include "tools/kestrova_wizard/ui/dialogs/InstFailedDialog.h"
#include "tools/kestrova_wizard/ui/dialogs/InstSuccessDialog.h"
#include "tools/kestrova_wizard/ui/testing/Accessibility.h"
#include "tools/kestrova_wizard/ui/testing/UiTest.h"

namespace kestrova_wizard::ui {
namespace {

using testing::kCzech;
using testing::kEnglish;

// Returns a marker rather than null, so a missing child fails the comparison with a readable value
// instead of crashing.
QString LabelOf(const QWidget& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(name);
    return label ? label->text() : "<missing>";
}
QString ButtonOf(const QWidget& dialog, const char* name) {
    const auto* button = dialog.findChild<QPushButton*>(name);
    return button ? button->text() : "<missing>";
}

// Each mode and language pairs the failure and success texts with the Close button's label.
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
        // Both dialogs are built after the language is loaded, since their constructors translate
        // their texts.
        auto locales = testing::LoadLocales(c.lcid);
        InstFailedDialog failed;
        InstSuccessDialog succeeded;
        failed.SetUninstall(c.uninstall);
        succeeded.SetUninstall(c.uninstall);
        EXPECT_EQ(LabelOf(failed, "resultLabel"), QString::fromUtf8(c.failed));
        EXPECT_EQ(LabelOf(succeeded, "resultLabel"), QString::fromUtf8(c.succeeded));
        EXPECT_EQ(ButtonOf(failed, "closeButton"), QString::fromUtf8(c.close));
        // Both kinds carry the same window title.
        EXPECT_EQ(failed.windowTitle(), "Quorva Wizard");
        EXPECT_EQ(succeeded.windowTitle(), "Quorva Wizard");
    }
}

TEST(ResultDialogsTest, CloseEndsWithThreeAndTheCloseBoxAsACancel) {
    auto locales = testing::LoadLocales(kEnglish);
    InstSuccessDialog dialog;
    dialog.open();
    // Close ends with 3, the dialog's kDone.
    QTest::mouseClick(dialog.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), 3);
    dialog.open();
    ASSERT_TRUE(testing::WaitFor([&] { return dialog.isVisible(); }));
    // close() takes the close-box path to reject, which ends with kCancel, 2 here.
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
        // The splash keeps a translated Cancel button but does not show it.
        EXPECT_FALSE(cancel->isVisible());
        EXPECT_EQ(cancel->text(), Text("BTN_CANCEL"));
    }
}

using updaterlib::PackageOutcome;

// Every package shares the name "pkg" but has a title, so labels show the title.
PackageOutcome Outcome(PackageOutcome::Kind kind, const char* title, const char* version,
                       const char* oldVersion, const char* reason = "", bool oldKept = false) {
    PackageOutcome outcome;
    outcome.kind = kind;
    outcome.name = "pkg";
    outcome.title = title;
    outcome.version = version;
    outcome.oldVersion = oldVersion;
    outcome.reason = reason;
    outcome.oldKept = oldKept;
    return outcome;
}

// A scripted end of a run: one update that failed with the old version kept, one new package
// that failed, one that lost its old version, one installed, one updated, one removed.
updaterlib::PackageOutcomes ScriptedOutcomes() {
    using Kind = PackageOutcome::Kind;
    return {
        Outcome(Kind::kFailed, "Germany", "2012", "2011", "The server cannot be reached.", true),
        Outcome(Kind::kFailed, "Austria", "2012", "", "The card is full."),
        Outcome(Kind::kFailed, "Italy", "2012", "2011", ""),
        Outcome(Kind::kInstalled, "Poland", "2012", ""),
        Outcome(Kind::kUpdated, "Spain", "2012", "2011"),
        Outcome(Kind::kRemoved, "France", "", "2010"),
    };
}

TEST(ResultDialogsTest, TheFailureSaysPerPackageWhyAndWhatStayedInBothLanguages) {
    struct Case {
        int lcid;
        bool device;
        std::vector<const char*> lines;
    };
    // Germany kept its old version, Austria had none, and Italy lost its old one with no reason
    // given. The device flag swaps card for device in the kept lines, and the three successful
    // packages do not appear.
    for (const Case& c : {
             Case{kEnglish, false,
                  {"These packages did not reach the target:",
                   "\u2022 Germany 2012: The server cannot be reached.",
                   "   The card was not changed; Germany 2011 is still installed.",
                   "\u2022 Austria 2012: The card is full.",
                   "   Nothing of it was left on the card.",
                   "\u2022 Italy 2012: The reason is not known.",
                   "   Italy 2011 may no longer work; install it again."}},
             Case{kCzech, true,
                  {"Tyto balíčky se do cíle nedostaly:",
                   "\u2022 Germany 2012: The server cannot be reached.",
                   "   Zařízení nebylo změněno; Germany 2011 zůstává nainstalován.",
                   "\u2022 Austria 2012: The card is full.",
                   "   V zařízení z něj nic nezůstalo.",
                   "\u2022 Italy 2012: Důvod není znám.",
                   "   Italy 2011 už nemusí fungovat; nainstalujte jej znovu."}},
         }) {
        auto locales = testing::LoadLocales(c.lcid);
        InstFailedDialog failed;
        // The failure dialog receives all six outcomes and filters them itself.
        failed.SetOutcomes(ScriptedOutcomes(), c.device);
        QStringList expected;
        for (const char* line : c.lines) expected << QString::fromUtf8(line);
        EXPECT_EQ(failed.OutcomeLines(), expected);
        // The Part's own text stays above the list.
        EXPECT_EQ(LabelOf(failed, "resultLabel"), Text("DLG_IFAIL_1"));
        // The list label holds exactly the rendered HTML of those lines.
        EXPECT_EQ(LabelOf(failed, "outcomeList"), OutcomeHtml(expected));
        // Every line's words are shown, the heading in bold, each package as a list item.
        const QString html = OutcomeHtml(expected);
        // The HTML opens with the heading in bold, directly followed by the list.
        EXPECT_TRUE(html.startsWith("<p><b>" + expected[0] + "</b></p><ul")) << html.toStdString();
        // Three failed packages give three items, each with one line break before its kept line.
        EXPECT_EQ(html.count("<li>"), 3);
        EXPECT_EQ(html.count("<br>"), 3);
    }
}

TEST(ResultDialogsTest, TheSuccessListsWhatWasInstalledUpdatedAndRemovedInBothLanguages) {
    for (const auto& [lcid, headings] :
         {std::pair{kEnglish, std::vector<const char*>{"Installed:", "Updated:", "Removed:"}},
          std::pair{kCzech,
                    std::vector<const char*>{"Nainstalováno:", "Aktualizováno:", "Odebráno:"}}}) {
        auto locales = testing::LoadLocales(lcid);
        InstSuccessDialog succeeded;
        // Success lines do not depend on the device flag.
        succeeded.SetOutcomes(ScriptedOutcomes(), false);
        // Failures are left out, and the groups come in the fixed order installed, updated,
        // removed.
        EXPECT_EQ(succeeded.OutcomeLines(),
                  (QStringList{QString::fromUtf8(headings[0]), QString::fromUtf8("\u2022 Poland 2012"),
                               QString::fromUtf8(headings[1]),
                               QString::fromUtf8("\u2022 Spain 2011 \u2192 2012"),
                               QString::fromUtf8(headings[2]), QString::fromUtf8("\u2022 France 2010")}));
    }
}

TEST(ResultDialogsTest, ALongListScrollsAndNoListHidesTheArea) {
    auto locales = testing::LoadLocales(kEnglish);
    InstSuccessDialog succeeded;
    succeeded.show();
    ASSERT_TRUE(testing::WaitFor([&] { return succeeded.isVisible(); }));
    const auto* scroll = succeeded.findChild<QScrollArea*>("outcomeScroll");
    ASSERT_NE(scroll, nullptr);
    // No outcomes yet, so the scroll area stays hidden.
    EXPECT_FALSE(scroll->isVisible());
    updaterlib::PackageOutcomes many;
    // Eighty installed packages are more lines than the dialog's height can show.
    for (int i = 0; i < 80; ++i) {
        many.push_back(Outcome(PackageOutcome::Kind::kInstalled, "Map", std::to_string(i).c_str(), ""));
    }
    succeeded.SetOutcomes(many, false);
    EXPECT_TRUE(scroll->isVisible());
    // The dialog keeps its size; the list scrolls instead.
    EXPECT_LE(succeeded.height(), succeeded.screen()->availableGeometry().height());
    // The test waits until the vertical scroll bar has a range, which shows that the list
    // overflows its area.
    ASSERT_TRUE(testing::WaitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
    // Close stays visible below the long list.
    EXPECT_TRUE(succeeded.findChild<QPushButton*>("closeButton")->isVisible());
}

TEST(ResultDialogsTest, EveryControlHasANameAndTheKeyboardReachesIt) {
    auto locales = testing::LoadLocales(kCzech);
    InstFailedDialog failed;
    failed.SetOutcomes(ScriptedOutcomes(), false);
    failed.show();
    // No control lacks a name, and the Tab order reaches every tabbable control.
    EXPECT_EQ(testing::UnnamedControls(failed), QStringList{});
    EXPECT_EQ(testing::TabWalk(failed), testing::TabbableControls(failed));
}

}  // namespace
}  // namespace kestrova_wizard::ui
