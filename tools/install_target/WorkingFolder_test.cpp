/*
 * Tests the order in which FindWorkingFolder picks a working folder. It first takes the user
 * settings' TempDir when that folder exists, then "inst_data/" inside a writable program folder,
 * then "tovwizard/inst_data/" under the cache home. A program folder whose parent holds
 * "share/tovwizard/locales" goes to the cache even when it is writable. Each fixture test starts
 * from a fresh temporary folder holding config/ and program/, with the sources pointing into it.
 * The last test checks that the process-wide WorkingFolder() ends in "/", exists, and gives the
 * same value when called a second time.
 */
#include "tools/install_target/WorkingFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorvalib/files/TestTempFolder.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

class WorkingFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "config");
        fs::create_directories(folder / "program");
        sources.userSettingsFile = Astring(folder / "config/wizard.ini");
        sources.programFolder = Astring(folder / "program");
        // The cache folder is not created here; the cache tests show FindWorkingFolder creating
        // "cache/tovwizard/inst_data" itself.
        sources.cacheHome = Astring(folder / "cache");
    }

    TestTempFolder folder;
    WorkingFolderSources sources;
};

TEST_F(WorkingFolderTest, TempDirFromTheUserSettingsWhenItExists) {
    fs::create_directories(folder / "temp");
    WriteFileContent(sources.userSettingsFile.str(),
                     "Language=1029\nTempDir=" + folder / "temp" + "\n[RemoteApi]\nAddress=x\n");
    EXPECT_EQ(FindWorkingFolder(sources), folder / "temp/");

    // A missing folder is ignored without a word.
    WriteFileContent(sources.userSettingsFile.str(), "TempDir=" + folder / "gone" + "\n");
    // A TempDir naming a missing folder falls through to the program folder, and the next check
    // shows the missing folder is not created either.
    EXPECT_EQ(FindWorkingFolder(sources), folder / "program/inst_data/");
    EXPECT_FALSE(fs::exists(folder / "gone"));
}

TEST_F(WorkingFolderTest, ProgramFolderWhenWritable) {
    EXPECT_EQ(FindWorkingFolder(sources), folder / "program/inst_data/");
    EXPECT_TRUE(fs::is_directory(folder / "program/inst_data"));
}

TEST_F(WorkingFolderTest, CacheFolderWhenTheProgramFolderIsNotWritable) {
    // A program folder that cannot be written to: a plain file stands in for a system folder
    // even for root, who may write anywhere.
    sources.programFolder = Astring(folder / "program/not-a-folder");
    WriteFileContent(sources.programFolder.str(), "");
    EXPECT_EQ(FindWorkingFolder(sources), folder / "cache/tovwizard/inst_data/");
    EXPECT_TRUE(fs::is_directory(folder / "cache/tovwizard/inst_data"));
    // Root bypasses permission bits, so removing owner_write only makes the folder unwritable for
    // other users; the file case above covers root.
    if (geteuid() != 0) {
        sources.programFolder = Astring(folder / "program");
        fs::permissions(folder / "program", fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_EQ(FindWorkingFolder(sources), folder / "cache/tovwizard/inst_data/");
        // Write permission is restored so the program folder's contents can be removed with the
        // temporary folder.
        fs::permissions(folder / "program", fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST_F(WorkingFolderTest, CacheFolderForAnInstalledProgramEvenWhenItsFolderIsWritable) {
    fs::create_directories(folder / "usr/bin");
    fs::create_directories(folder / "usr/share/tovwizard/locales");
    sources.programFolder = Astring(folder / "usr/bin");
    EXPECT_EQ(FindWorkingFolder(sources), folder / "cache/tovwizard/inst_data/");
    // In the installed layout nothing is created beside the program, so "usr/bin/inst_data" must
    // stay absent.
    EXPECT_FALSE(fs::exists(folder / "usr/bin/inst_data"));
}

TEST(WorkingFolder, ProcessWideFolderIsFixedAndExists) {
    const Astring first = WorkingFolder();
    EXPECT_TRUE(first.EndsWith("/"));
    EXPECT_TRUE(fs::is_directory(first.str()));
    EXPECT_EQ(WorkingFolder(), first);
}

}  // namespace
}  // namespace kestrova_wizard
