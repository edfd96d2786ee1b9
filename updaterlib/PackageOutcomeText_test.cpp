/*
 * Checks the wording of package outcomes in three tests: single error reasons per target, whole
 * outcome lists turned into one line per failed or prepared package plus a summary line, and the
 * Czech texts loaded from the shipped translations. The first two run without a LocaleManager, so
 * they check the built-in English texts. The Czech test also walks every "OUTCOME_" key, so a key
 * added to the English translations without a Czech text fails there.
 */
#include "updaterlib/PackageOutcomeText.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "quorvalib/localization/LocaleManager.h"

namespace updaterlib {
namespace {

using Kind = PackageOutcome::Kind;

// Each case pairs an error and the place the failing work wrote with the expected reason. The same
// error can read differently per target: ENOSPC is "room on the card" for kCard but "room on this
// computer" for kFolder.
TEST(PackageOutcomeText, ReasonsInWords) {
    struct Case {
        TaskError error;
        OutcomeTarget where;
        std::string reason;
    };
    // The category is taken as auto so a plain number such as 9, which is no named category, can
    // be passed too; that case expects the fallback "failed (error 9.7)", category then code.
    const auto make = [](auto category, uint32_t code) { return TaskError::Make(category, code); };
    // For kNoAnswer the cases expect codes above 451 to be read as 451 plus an offset: offsets 56
    // and 55 both read "reset", an unlisted offset is shown by itself ("error 35"), 451 itself
    // shows the whole code, and 450 reads as cancelled. kHttp 200 and 206 read as a broken-off
    // download rather than as a server answer.
    const std::vector<Case> cases = {
        {{}, OutcomeTarget::kCard, "not installed: the installation stopped at another package"},
        {TaskError::Cancelled(), OutcomeTarget::kCard, "cancelled"},
        {make(TaskError::kNoAnswer, 451 + 56), OutcomeTarget::kFolder,
         "the update server did not answer (reset)"},
        {make(TaskError::kNoAnswer, 451 + 55), OutcomeTarget::kFolder,
         "the update server did not answer (reset)"},
        {make(TaskError::kNoAnswer, 451 + 7), OutcomeTarget::kFolder,
         "the update server did not answer (refused)"},
        {make(TaskError::kNoAnswer, 451 + 28), OutcomeTarget::kFolder,
         "the update server did not answer (timeout)"},
        // 451 + 52 is 503 by number, but no server said so.
        {make(TaskError::kNoAnswer, 451 + 52), OutcomeTarget::kFolder,
         "the update server did not answer (no reply)"},
        {make(TaskError::kNoAnswer, 451 + 6), OutcomeTarget::kFolder,
         "the update server did not answer (unknown server)"},
        {make(TaskError::kNoAnswer, 451 + 35), OutcomeTarget::kFolder,
         "the update server did not answer (error 35)"},
        {make(TaskError::kNoAnswer, 451), OutcomeTarget::kFolder,
         "the update server did not answer (error 451)"},
        {make(TaskError::kNoAnswer, 450), OutcomeTarget::kFolder, "cancelled"},
        {make(TaskError::kHttp, 503), OutcomeTarget::kFolder, "the server answered 503"},
        {make(TaskError::kHttp, 404), OutcomeTarget::kFolder, "the server answered 404"},
        {make(TaskError::kHttp, 200), OutcomeTarget::kFolder,
         "the update server broke off the download"},
        {make(TaskError::kHttp, 206), OutcomeTarget::kFolder,
         "the update server broke off the download"},
        {make(TaskError::kIncomplete, TaskError::kCodeCheck), OutcomeTarget::kFolder,
         "the file on the server is damaged (checksum)"},
        {make(TaskError::kSystem, ENOSPC), OutcomeTarget::kCard, "not enough room on the card"},
        {make(TaskError::kSystem, EDQUOT), OutcomeTarget::kCard, "not enough room on the card"},
        {make(TaskError::kSystem, ENOSPC), OutcomeTarget::kFolder,
         "not enough room on this computer"},
        {make(TaskError::kSystem, kDeviceDiskFull), OutcomeTarget::kDevice,
         "not enough room on the device"},
        {make(TaskError::kSystem, 1167), OutcomeTarget::kDevice,
         "the device is no longer connected"},
        {make(TaskError::kSystem, EIO), OutcomeTarget::kDevice,
         "the device is no longer connected"},
        {make(TaskError::kSystem, 5000), OutcomeTarget::kDevice,
         "the device could not be written (error 5000)"},
        {make(TaskError::kSystem, ENODEV), OutcomeTarget::kCard, "the card is no longer there"},
        {make(TaskError::kSystem, EACCES), OutcomeTarget::kCard,
         "the card could not be written (Permission denied)"},
        {make(TaskError::kSystem, EACCES), OutcomeTarget::kFolder,
         "a file on this computer could not be written (Permission denied)"},
        {make(TaskError::kDatabase, 0), OutcomeTarget::kCard,
         "the package database could not be written"},
        {make(TaskError::kInconsistent, 0), OutcomeTarget::kCard,
         "the package's description cannot be used"},
        {make(9, 7), OutcomeTarget::kCard, "failed (error 9.7)"},
    };
    // The failure message prints the category number and the code, so a failing case can be found
    // in the long list.
    for (const Case& c : cases) {
        EXPECT_EQ(OutcomeReason(c.error, c.where), c.reason)
            << CategoryNumber(c.error.category) << "." << c.error.code;
    }
}

// Builds an outcome field by field. The reason defaults to empty, which makes the wording come
// from the outcome's error instead, and oldKept defaults to false, which keeps the old version out
// of the summary.
PackageOutcome Outcome(Kind kind, std::string name, std::string version, std::string oldVersion,
                       std::string reason = {}, bool oldKept = false) {
    PackageOutcome o;
    o.kind = kind;
    o.name = std::move(name);
    o.version = std::move(version);
    o.oldVersion = std::move(oldVersion);
    o.reason = std::move(reason);
    o.oldKept = oldKept;
    return o;
}

// The cases show the rules of the summary line. Only outcomes with oldKept set are named as still
// installed, and a package without an old version never is. Two names are joined with "and", three
// with commas and a final "and". Packages that did change are listed with "only this changed". A
// failed removal has no new version, so its line names the installed one ("at 3").
TEST(PackageOutcomeText, OneLinePerPackageThenWhatStayed) {
    const std::string reset = "the update server did not answer (reset)";
    struct Case {
        const char* name;
        PackageOutcomes outcomes;
        OutcomeTarget target;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"an update that failed keeps the old version",
         {Outcome(Kind::kFailed, "de", "2012.1", "2011.1", reset, true)},
         OutcomeTarget::kCard,
         {"de 2012.1: " + reset, "The card was not changed; de 2011.1 is still installed."}},
        {"the old version is gone",
         {Outcome(Kind::kFailed, "de", "2012.1", "2011.1", reset, false)},
         OutcomeTarget::kCard,
         {"de 2012.1: " + reset, "The card was not changed."}},
        {"two kept on a device",
         {Outcome(Kind::kFailed, "de", "2012.1", "2011.1", "cancelled", true),
          Outcome(Kind::kFailed, "nav", "2.0", "1.0", "cancelled", true),
          Outcome(Kind::kFailed, "cz", "1.0", "", "cancelled", false)},
         OutcomeTarget::kDevice,
         {"de 2012.1: cancelled", "nav 2.0: cancelled", "cz 1.0: cancelled",
          "The device was not changed; de 2011.1 and nav 1.0 are still installed."}},
        {"three kept in a folder",
         {Outcome(Kind::kFailed, "a", "2", "1", "cancelled", true),
          Outcome(Kind::kFailed, "b", "2", "1", "cancelled", true),
          Outcome(Kind::kFailed, "c", "2", "1", "cancelled", true)},
         OutcomeTarget::kFolder,
         {"a 2: cancelled", "b 2: cancelled", "c 2: cancelled",
          "The installation folder was not changed; a 1, b 1 and c 1 are still installed."}},
        {"some landed before the abort",
         {Outcome(Kind::kUpdated, "nav", "2.0", "1.0"), Outcome(Kind::kInstalled, "cz", "1.0", ""),
          Outcome(Kind::kRemoved, "at", "", "3"),
          Outcome(Kind::kFailed, "de", "2012.1", "2011.1", reset, true)},
         OutcomeTarget::kCard,
         {"de 2012.1: " + reset,
          "On the card only this changed: nav 2.0 replaced 1.0, cz 1.0 installed and at 3 "
          "removed; de 2011.1 is still installed."}},
        {"a removal that failed names the installed version",
         {Outcome(Kind::kFailed, "at", "", "3", "the device is no longer connected", true)},
         OutcomeTarget::kDevice,
         {"at 3: the device is no longer connected",
          "The device was not changed; at 3 is still installed."}},
        {"a prepared package did not reach the target",
         {Outcome(Kind::kPrepared, "cz", "1.0", "")},
         OutcomeTarget::kCard,
         {"cz 1.0: not installed: the installation stopped at another package",
          "The card was not changed."}},
        {"no reason given: worded from the error",
         {[] {
             // The reason is left empty and only the error is set, so the failure line must come
             // from OutcomeReason for kHttp 503.
             PackageOutcome o = Outcome(Kind::kFailed, "cz", "1.0", "");
             o.error = TaskError::Make(TaskError::kHttp, 503);
             return o;
         }()},
         OutcomeTarget::kCard,
         {"cz 1.0: the server answered 503", "The card was not changed."}},
        {"nothing ordered", {}, OutcomeTarget::kCard, {"The card was not changed."}},
    };
    // The whole vector is compared, so both the order of the lines and the summary coming last are
    // checked.
    for (const Case& c : cases) {
        EXPECT_EQ(OutcomeLines(c.outcomes, c.target), c.lines) << c.name;
    }
}

// Loads the shipped translations from the source tree. SetLanguage must return the number that was
// asked for, otherwise the Czech texts are missing and the test stops there.
TEST(PackageOutcomeText, CzechFromTheShippedTranslations) {
    quorvalib::localization::LocaleManager locales(Astring(TOV_SOURCE_DIR));
    ASSERT_EQ(locales.SetLanguage(1029), 1029u);
    EXPECT_EQ(OutcomeReason(TaskError::Make(TaskError::kNoAnswer, 451 + 56), OutcomeTarget::kCard),
              "server aktualizací neodpověděl (spojení přerušeno)");
    EXPECT_EQ(OutcomeLines({Outcome(Kind::kFailed, "de", "2012.1", "2011.1", "zrušeno", true),
                            Outcome(Kind::kFailed, "nav", "2.0", "1.0", "zrušeno", true)},
                           OutcomeTarget::kCard),
              (std::vector<std::string>{"de 2012.1: zrušeno", "nav 2.0: zrušeno",
                                        "Karta nebyla změněna; de 2011.1 a nav 1.0 zůstávají "
                                        "nainstalovány."}));
    // Every text has its Czech: none falls back to the English built in.
    locales.SetLanguage(1033);
    const std::string english = OutcomeReason(TaskError::Cancelled(), OutcomeTarget::kCard);
    for (const std::string& key : locales.Keys(1033)) {
        // rfind with position 0 matches only at the start, so this keeps just the keys that begin
        // with "OUTCOME_".
        if (key.rfind("OUTCOME_", 0) != 0) continue;
        locales.SetLanguage(1029);
        const std::string czech = locales.GetTextUtf8(key).str();
        locales.SetLanguage(1033);
        EXPECT_FALSE(czech.empty()) << key;
        // These two keys are only required to be non-empty; their Czech text may read the same as
        // the English one.
        if (key != "OUTCOME_STILL_NONE" && key != "OUTCOME_NET_OTHER") {
            EXPECT_NE(czech, locales.GetTextUtf8(key).str()) << key;
        }
    }
    EXPECT_EQ(english, "cancelled");
}

}  // namespace
}  // namespace updaterlib
