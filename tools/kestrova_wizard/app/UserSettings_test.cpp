/*
 * Tests reading of Language, TempDir and the Updater values, the 260-byte limit on Language, a
 * missing file, and how UserSettingsPath follows XDG_CONFIG_HOME. Each case rewrites one file in a
 * temporary folder and constructs UserSettings anew.
 */
#include "tools/kestrova_wizard/app/UserSettings.h"

#include <gtest/gtest.h>

#include "quorvalib/files/TestTempFolder.h"

namespace wizard {
namespace {

TEST(UserSettings, ReadsLanguageAndServer) {
    TestTempFolder folder;
    const struct {
        const char* content;
        std::optional<int32_t> language;
        const char* url;
        // The key defaults to "" so cases without a PublicKey can leave it out.
        const char* key = "";
    } cases[] = {
        {"Language=1029\nTempDir=/tmp\n[Updater]\nPackagesUrl=http://127.0.0.1:8080/\n"
         "PublicKey=8/nNyRV/D5vdOi86zbVSlazuUiv1WGA46kr+cKvE+nI=\n",
         1029, "http://127.0.0.1:8080/", "8/nNyRV/D5vdOi86zbVSlazuUiv1WGA46kr+cKvE+nI="},
        {"Language=\n", std::nullopt, ""},
        {"Language=czech\n", 0, ""},
        {"[Other]\nLanguage=1031\nPublicKey=x\n", std::nullopt, ""},  // not where they belong
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        WriteFileContent(folder / "user.ini", c.content);
        const UserSettings settings(folder / "user.ini");
        EXPECT_EQ(settings.Language(), c.language) << c.content;
        EXPECT_EQ(settings.PackagesUrl(), c.url) << c.content;
        EXPECT_EQ(settings.PublicKey(), c.key) << c.content;
    }
    // After the loop the file holds the last, empty case, so TempDir is "".
    EXPECT_EQ(UserSettings(folder / "user.ini").TempDir(), "");
    WriteFileContent(folder / "user.ini", "Language=1029\nTempDir=/var/tmp/x\n");
    EXPECT_EQ(UserSettings(folder / "user.ini").TempDir(), "/var/tmp/x");
}

TEST(UserSettings, IgnoresAValueThatDoesNotFitItsBuffer) {
    TestTempFolder folder;
    WriteFileContent(folder / "user.ini", "Language=" + std::string(255, '0') + "1029\n");
    // 255 zeros plus "1029" make 259 bytes, just under the limit, and leading zeros read as 1029.
    EXPECT_EQ(UserSettings(folder / "user.ini").Language(), 1029);  // 259 bytes and the end
    WriteFileContent(folder / "user.ini", "Language=" + std::string(256, '0') + "1029\n");
    // 260 bytes: the value is ignored and Language stays unset.
    EXPECT_EQ(UserSettings(folder / "user.ini").Language(), std::nullopt);
}

TEST(UserSettings, MissingFileHasNoValues) {
    TestTempFolder folder;
    const UserSettings settings(folder / "absent.ini");
    EXPECT_EQ(settings.Language(), std::nullopt);
    EXPECT_TRUE(settings.PackagesUrl().empty());
}

TEST(UserSettingsPath, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(UserSettingsPath(), "/cfg/Quorva Software/Quorva GPS NavigationWizard.ini");
    // The fallback path is built from the home folder, so this expectation needs one.
    setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the XDG rules say
    EXPECT_NE(UserSettingsPath().find("/.config/Quorva Software/"), std::string::npos);
    // Restores the variable, or unsets it when it was absent before.
    if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace wizard
