/*
 * Table-driven tests of command-line reading: SplitCommandLine's quoting rules, the dropping of
 * empty argv entries, the run mode and language ReadStartArguments finds in one to six arguments,
 * and DecimalValue's atoi-like reading with saturation. Every failing expectation is followed by
 * its input, so the failing row is named.
 */
#include "tools/kestrova_wizard/app/CommandLine.h"

#include <gtest/gtest.h>

namespace wizard {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheQuotingRules) {
    const struct {
        const char* text;
        Args expected;
    } cases[] = {
        {R"("/opt/my wizard/tovwizard" only_install abc 1029)",
         {"/opt/my wizard/tovwizard", "only_install", "abc", "1029"}},
        {R"(a""b)", {"a", "b"}},
        {R"( "" y)", {"y"}},
        {"a   b  ", {"a", "b"}},
        {"a\tb c", {"a\tb", "c"}},  // only U+0020 separates
        {R"(x"a b"c)", {"xa b", "c"}},  // a quote joins the run to the argument
        {R"(x "unterminated run)", {"x", "unterminated run"}},
        {R"(a\"b c")", {"a\\b c"}},  // no escapes
        {"", {}},
        {"   ", {}},
        {R"("")", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.text), c.expected) << c.text;
    }
}

TEST(ArgumentsFromArgv, DropsEmptyArguments) {
    // Dropping the empties shifts positions: "only_install" moves from index 2 to index 1, where
    // ReadStartArguments looks for it.
    const char* argv[] = {"/usr/bin/tovwizard", "", "only_install", "", "x", "1031"};
    EXPECT_EQ(ArgumentsFromArgv(6, argv), (Args{"/usr/bin/tovwizard", "only_install", "x", "1031"}));
}

// "only_install" is matched case-sensitively, so "Only_Install" with four arguments is invalid. A
// non-numeric language such as "german" still gives install-only with language 0, and "1029abc"
// reads as 1029.
TEST(ReadStartArguments, RunModeAndLanguage) {
    const struct {
        Args arguments;
        RunMode mode;
        std::optional<int32_t> language;
        bool invalid;
    } cases[] = {
        {{"w"}, RunMode::kNormal, std::nullopt, false},
        {{"w", "only_install"}, RunMode::kNormal, std::nullopt, false},
        {{"w", "only_install", "x"}, RunMode::kNormal, std::nullopt, false},
        {{"w", "anything", "x"}, RunMode::kNormal, std::nullopt, false},
        {{"w", "only_install", "x", "1031"}, RunMode::kInstallOnly, 1031, false},
        {{"w", "only_install", "x", "1029", "more", "args"}, RunMode::kInstallOnly, 1029, false},
        {{"w", "only_install", "x", "german"}, RunMode::kInstallOnly, 0, false},
        {{"w", "only_install", "x", "1029abc"}, RunMode::kInstallOnly, 1029, false},
        {{"w", "Only_Install", "x", "1031"}, RunMode::kUnknown, std::nullopt, true},
        {{"w", "install", "x", "1031"}, RunMode::kUnknown, std::nullopt, true},
        {{"w", "a", "b", "c", "d"}, RunMode::kUnknown, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const StartArguments start = ReadStartArguments(c.arguments);
        const std::string where = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(start.runMode, c.mode) << where;
        EXPECT_EQ(start.language, c.language) << where;
        EXPECT_EQ(start.invalid, c.invalid) << where;
    }
}

TEST(DecimalValue, ReadsLikeAtoi) {
    EXPECT_EQ(DecimalValue("1029"), 1029);
    EXPECT_EQ(DecimalValue("  42x"), 42);
    EXPECT_EQ(DecimalValue("-7"), -7);
    EXPECT_EQ(DecimalValue("+5"), 5);
    EXPECT_EQ(DecimalValue("x1"), 0);
    EXPECT_EQ(DecimalValue(""), 0);
    // Saturation on both sides: the positive side stops at INT32_MAX, while the negative side
    // reaches exactly INT32_MIN.
    EXPECT_EQ(DecimalValue("99999999999999999999"), 2147483647);
    EXPECT_EQ(DecimalValue("-99999999999999999999"), -2147483647 - 1);
}

}  // namespace
}  // namespace wizard
