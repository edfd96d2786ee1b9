/*
 * Picks the language id to request. ChooseLanguage takes an install-only run's language, else a
 * user setting other than -1, else the user's locale. LanguageIdOfLocale maps a locale by
 * comparing it with the posixName of each listed id in the shared language table, first by
 * language and territory, then by language alone. UserLocaleName supplies the locale name from the
 * environment.
 */
#include "tools/kestrova_wizard/app/LanguageChoice.h"

#include <cstdlib>

#include "quorvalib/localization/LanguageTable.h"
#include "tools/kestrova_wizard/app/CommandLine.h"

namespace wizard {
namespace {

constexpr int32_t kEnglish = 1033;
// The languages the program has names for; 1026 shares Russian's locale and is never chosen
// by locale.
constexpr uint32_t kLocaleLanguages[] = {1029, 1031, 1033, 1038, 1045, 1049, 1051, 1055};

// "cs_CZ.UTF-8@euro" -> "cs_CZ".
std::string_view LanguageAndTerritory(std::string_view name) {
    // When neither '.' nor '@' occurs, find_first_of gives npos and the whole name is kept.
    return name.substr(0, name.find_first_of(".@"));
}

std::string_view LanguageOnly(std::string_view name) {
    // Also cuts at '_', so "pt_BR@euro" gives "pt".
    return name.substr(0, name.find_first_of("_.@"));
}

}  // namespace

std::string UserLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty variable counts as unset, so LC_ALL="" falls through to LC_MESSAGES.
        if (const char* value = std::getenv(variable); value && *value) return value;
    }
    return {};
}

int32_t LanguageIdOfLocale(std::string_view localeName) {
    const std::string_view wanted = LanguageAndTerritory(localeName);
    // An empty name, or one such as ".UTF-8" with nothing before the dot, maps straight to
    // English.
    if (wanted.empty()) return kEnglish;
    // The territory pass runs over every listed id before the language-only pass, so an exact
    // "ll_TT" match wins over an earlier id that only shares the language. Within a pass, array
    // order decides; for example "de_AT.UTF-8" gives 1031 in the tests.
    for (const bool withTerritory : {true, false}) {
        for (const uint32_t lcid : kLocaleLanguages) {
            const auto* language = quorvalib::localization::FindLanguage(lcid);
            // Ids the table does not know are skipped.
            if (language == nullptr) continue;
            const std::string_view known = language->posixName;
            const bool same = withTerritory
                                  ? LanguageAndTerritory(known) == wanted
                                  : LanguageOnly(known) == LanguageOnly(wanted);
            if (same) return static_cast<int32_t>(lcid);
        }
    }
    return kEnglish;
}

int32_t ChooseLanguage(const StartArguments& start, std::optional<int32_t> userSetting,
                       std::string_view localeName) {
    // ReadStartArguments sets a language for every install-only run, even 0 for a non-numeric one,
    // and that 0 is returned here.
    if (start.runMode == RunMode::kInstallOnly && start.language) return *start.language;
    // -1 is the value that stands for "none chosen".
    if (userSetting && *userSetting != -1) return *userSetting;
    return LanguageIdOfLocale(localeName);
}

}  // namespace wizard
