/*
 * Tests how locale names map to language ids and the precedence ChooseLanguage applies:
 * install-only argument, then user setting, then locale. It also tests the LC_ALL, LC_MESSAGES,
 * LANG order UserLocaleName follows, restoring the three variables afterwards.
 */
#include "tools/kestrova_wizard/app/LanguageChoice.h"

#include <gtest/gtest.h>

#include "tools/kestrova_wizard/app/CommandLine.h"

namespace wizard {
namespace {

TEST(LanguageIdOfLocale, MapsPosixNamesToLanguageIds) {
    const struct {
        const char* locale;
        int32_t lcid;
    } cases[] = {
        {"cs_CZ.UTF-8", 1029}, {"cs", 1029},          {"de_AT.UTF-8", 1031}, {"de_DE@euro", 1031},
        {"en_GB.UTF-8", 1033}, {"ru_RU.UTF-8", 1049}, {"sk_SK", 1051},       {"C", 1033},
        {"POSIX", 1033},       {"C.UTF-8", 1033},     {"", 1033},            {"fr_FR.UTF-8", 1033},
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageIdOfLocale(c.locale), c.lcid) << c.locale;
}

TEST(ChooseLanguage, InstallOnlyThenSettingThenLocale) {
    const StartArguments normal = ReadStartArguments({"w"});
    const StartArguments installOnly = ReadStartArguments({"w", "only_install", "x", "1031"});
    // "de" has no digits, so its language reads as 0, and that 0 still overrides the setting 1029
    // below.
    const StartArguments notANumber = ReadStartArguments({"w", "only_install", "x", "de"});

    EXPECT_EQ(ChooseLanguage(normal, std::nullopt, "cs_CZ.UTF-8"), 1029);
    EXPECT_EQ(ChooseLanguage(normal, 1031, "cs_CZ.UTF-8"), 1031);
    EXPECT_EQ(ChooseLanguage(normal, 0, "cs_CZ.UTF-8"), 0);  // a text without digits
    EXPECT_EQ(ChooseLanguage(normal, -1, "cs_CZ.UTF-8"), 1029);
    EXPECT_EQ(ChooseLanguage(installOnly, 1029, "cs_CZ.UTF-8"), 1031);
    EXPECT_EQ(ChooseLanguage(notANumber, 1029, "cs_CZ.UTF-8"), 0);
}

TEST(UserLocaleName, FollowsPosixPrecedence) {
    // Records each variable's value, or its absence, so the loop at the end can set it back or
    // unset it.
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return std::make_pair(std::string(name), value ? std::optional<std::string>(value) : std::nullopt);
    };
    const auto saved = {keep("LC_ALL"), keep("LC_MESSAGES"), keep("LANG")};
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_MESSAGES", "cs_CZ.UTF-8", 1);
    // LC_ALL is unset so that LC_MESSAGES decides the first expectation.
    unsetenv("LC_ALL");
    EXPECT_EQ(UserLocaleName(), "cs_CZ.UTF-8");
    setenv("LC_ALL", "sk_SK.UTF-8", 1);
    EXPECT_EQ(UserLocaleName(), "sk_SK.UTF-8");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(UserLocaleName(), "de_DE.UTF-8");
    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
}

}  // namespace
}  // namespace wizard
