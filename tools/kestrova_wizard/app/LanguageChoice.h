#pragma once

// Which language the wizard asks the localization manager for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wizard {

struct StartArguments;

// The user's locale for messages as POSIX sets it: LC_ALL, else LC_MESSAGES, else LANG
// (empty when none is set).
std::string UserLocaleName();

// The Windows language id of a POSIX locale name ("cs_CZ.UTF-8", "de", "pt_BR@euro"): a
// language the program knows, matched by language and territory first, then by language
// alone; English (1033) for "C", "POSIX", an empty name and every other language.
int32_t LanguageIdOfLocale(std::string_view localeName);

// The language requested at start: an install-only run's own language; else the user's
// "Language" setting; else the user's locale.
int32_t ChooseLanguage(const StartArguments& start, std::optional<int32_t> userSetting,
                       std::string_view localeName);

}  // namespace wizard
