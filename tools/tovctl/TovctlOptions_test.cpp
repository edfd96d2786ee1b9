/*
 * Checks ParseCommandLine against accepted and rejected command lines. The first test reuses one
 * TovctlOptions across calls, so its checks that fields are false or empty also confirm the reset
 * at the start of each parse. The second test gives each bad line a fresh value and requires both
 * a false result and a non-empty message.
 */
#include "tools/tovctl/TovctlOptions.h"

#include <gtest/gtest.h>

namespace tovctl {
namespace {

TEST(TovctlOptions, ValidCommandLines) {
    TovctlOptions options;
    std::string error;
    // Global options come before the command, and the version suffix stays part of the package
    // name.
    ASSERT_TRUE(ParseCommandLine({"--data", "/d", "--server", "http://h/", "install", "a",
                                  "b@1.2"},
                                 options, error))
        << error;
    EXPECT_EQ(options.dataFolder, "/d");
    EXPECT_EQ(options.serverUrl, "http://h/");
    EXPECT_EQ(options.command, "install");
    EXPECT_EQ(options.packages, (std::vector<std::string>{"a", "b@1.2"}));

    ASSERT_TRUE(ParseCommandLine({"list", "--installed"}, options, error));
    EXPECT_TRUE(options.installed);
    // Same value as the --installed call above: false here shows that the parse reset it.
    ASSERT_TRUE(ParseCommandLine({"list"}, options, error));
    EXPECT_FALSE(options.installed);
    EXPECT_FALSE(options.updates);
    ASSERT_TRUE(ParseCommandLine({"list", "--updates"}, options, error));
    EXPECT_TRUE(options.updates);
    EXPECT_FALSE(options.installed);
    ASSERT_TRUE(ParseCommandLine({"update"}, options, error));
    EXPECT_EQ(options.command, "update");
    ASSERT_TRUE(ParseCommandLine({"--target", "/media/card", "install", "map"}, options, error));
    EXPECT_EQ(options.target, "/media/card");
    EXPECT_EQ(options.command, "install");
    // The backslashed volume path passes through unchanged, and --yes after --volume shows that
    // option order is free.
    ASSERT_TRUE(ParseCommandLine({"--device", "--volume", "\\Storage Card\\", "--yes", "sync"},
                                 options, error))
        << error;
    EXPECT_TRUE(options.device);
    EXPECT_TRUE(options.yes);
    EXPECT_EQ(options.volume, "\\Storage Card\\");
    EXPECT_FALSE(options.verbose);
    ASSERT_TRUE(ParseCommandLine({"--verbose", "--data", "/d", "sync"}, options, error));
    EXPECT_TRUE(options.verbose);
    EXPECT_EQ(options.dataFolder, "/d");
    // After the --device call above, this shows that device and target are cleared again.
    ASSERT_TRUE(ParseCommandLine({"targets"}, options, error));
    EXPECT_FALSE(options.device);
    EXPECT_EQ(options.command, "targets");
    EXPECT_TRUE(options.target.empty());
    ASSERT_TRUE(ParseCommandLine({"--device", "verify", "--repair"}, options, error)) << error;
    EXPECT_EQ(options.command, "verify");
    EXPECT_TRUE(options.repair);
    ASSERT_TRUE(ParseCommandLine({"verify"}, options, error));
    EXPECT_FALSE(options.repair);
    // --help stops parsing, so the unknown word after it never becomes a command.
    ASSERT_TRUE(ParseCommandLine({"--help", "whatever"}, options, error));
    EXPECT_TRUE(options.help);
    // "voice@2" shows that bundle keeps version suffixes as install does.
    ASSERT_TRUE(ParseCommandLine({"bundle", "--out", "/media/stick", "map", "voice@2"}, options,
                                 error)) << error;
    EXPECT_EQ(options.out, "/media/stick");
    EXPECT_EQ(options.packages, (std::vector<std::string>{"map", "voice@2"}));
}

TEST(TovctlOptions, UsageErrors) {
    // Each line is wrong in one way: a missing or empty value, no command, an unknown command or
    // option, extra arguments, a bad package name, a misplaced --out, or conflicting target
    // options.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--data"},
        {"--server", ""},
        {"--verbose"},
        {"frobnicate"},
        {"sync", "now"},
        {"status", "-v"},
        {"list", "--all"},
        {"list", "--installed", "x"},
        {"list", "--installed", "--updates"},
        {"update", "map-cz"},
        {"install"},
        {"install", "@1.0"},
        {"install", "map@"},
        {"install", "--data"},
        {"remove", "map@1.0"},
        {"bundle", "map"},
        {"bundle", "--out", "/media/stick"},
        {"bundle", "--out", "", "map"},
        {"bundle", "--out", "/media/stick", "@1"},
        {"--target"},
        {"--target", "", "sync"},
        {"targets", "now"},
        {"--target", "/media/card", "--device", "sync"},
        {"--volume", "\\Storage Card\\", "sync"},
        {"--device", "--volume"},
        {"verify", "--repair", "--repair"},
        {"verify", "map-cz"},
    };
    for (const auto& arguments : cases) {
        TovctlOptions options;
        std::string error;
        // On failure, the message shows which case slipped through.
        EXPECT_FALSE(ParseCommandLine(arguments, options, error))
            << ::testing::PrintToString(arguments);
        // Every rejection must come with a message for the user.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace tovctl
