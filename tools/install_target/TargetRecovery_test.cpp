/*
 * Exercises the temporary-name helpers, the recovery of a card folder against a recorded database,
 * and CardTarget's refusal to follow symbolic links. The recovery test writes a table of files and
 * runs RecoverTarget once. It then checks each file's content at its expected path, and the
 * counts. A second run shows nothing is left over. The link tests plant links to places outside
 * the card and check that nothing there changes.
 */
#include "tools/install_target/TargetRecovery.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "quorvalib/files/TestTempFolder.h"
#include "tools/install_target/CardTarget.h"
#include "tools/install_target/TargetTempNames.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) { return ReadFileContent(path); }

void Write(const std::string& path, const std::string& content) {
    // Creates missing parent folders first, so a case can name a file under "maps/".
    fs::create_directories(fs::path(path).parent_path());
    WriteFileContent(path, content);
}

TEST(TargetTempNames, NamesAreRecognisedInAnyCaseAndNameTheirPackage) {
    EXPECT_EQ(StagedName("maps/cz.map", 7), "maps/cz.map.7.tov-new~");
    EXPECT_EQ(SetAsideName("cz.map", 7), "cz.map.7.tov-old~");
    const auto staged = ParseTempName("CZ.MAP.12.TOV-NEW~");
    ASSERT_TRUE(staged);
    EXPECT_TRUE(staged->staged);
    EXPECT_EQ(staged->finalName, "CZ.MAP");
    EXPECT_EQ(staged->packageId, 12);
    const auto writing = ParseTempName(WritingName("packages"));
    ASSERT_TRUE(writing);
    EXPECT_EQ(writing->packageId, -1);
    EXPECT_EQ(writing->finalName, "packages");
    // None of these ends in a full suffix: "cz.tov-new" has no "~", and "x.tov-new~x" has text
    // after it.
    for (const char* other : {"cz.map", "cz.map~", "cz.tov-new", "packages.tmp", "x.tov-new~x"}) {
        EXPECT_FALSE(ParseTempName(other)) << other;
    }
    EXPECT_TRUE(HasTempNamePart("maps\\a.tov-old~/b"));
    EXPECT_FALSE(HasTempNamePart("maps/b.map"));
    // Letters become lower case, "\" becomes "/", and doubled separators leave no empty parts.
    EXPECT_EQ(ComparablePath("Maps\\\\EU//cz.MAP"), "maps/eu/cz.map");
}

TEST(TargetRecovery, FinishesCommittedChangesAndUndoesTheOthers) {
    TestTempFolder card;
    TestTempFolder outside;
    struct Case {
        const char* file;     // as found on the card
        std::string content;
        const char* result;   // the path holding the content afterwards, or "" for deleted
    };
    const std::vector<Case> cases = {
        {"maps/cz.map.5.tov-new~", "new map", "maps/cz.map"},      // 5 installed: placed
        {"maps/de.map.6.tov-new~", "uncommitted", ""},              // 6 not installed
        {"maps/at.map.5.tov-old~", "old at", "maps/at.map"},       // 5 still names it: back
        {"maps/pl.map.9.tov-old~", "removed", ""},                  // 9 gone from the record
        {"Maps/CZ.IDX.5.TOV-NEW~", "index", "Maps/CZ.IDX"},        // any case
        {"maps/sk.map.5.tov-new~", "not a file of 5", ""},
        {"packages.tov-new~", "half a database", ""},
        {"cvars.bin", "settings", "cvars.bin"},                     // no record names it
        {"maps/user.tov-new", "user's file", "maps/user.tov-new"},
    };
    // An older cz.map is already in place, so the staged one must replace it.
    Write(card / "maps/cz.map", "old map");
    for (const Case& each : cases) Write(card / each.file, each.content);
    // A link to a folder outside holding a name of ours: never entered.
    Write(outside / "x.5.tov-new~", "outside");
    // The linked folder holds a name the recovery would delete if it followed the link.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (card / "linked").c_str()), 0);

    // With these records, cz.map and CZ.IDX are finished (2) and at.map is undone (1). Four files
    // are deleted: de.map (6 names only other.map), pl.map (9 is unrecorded), sk.map (not a file
    // of 5) and the half database. cvars.bin and user.tov-new lack a "~" suffix and stay.
    const InstalledFiles installed = {{5, {"maps/cz.map", "maps/at.map", "maps/cz.idx"}},
                                      {6, {"maps/other.map"}}};
    CardTarget folder(card.Path(), false);
    ASSERT_TRUE(folder.Valid());
    const RecoveryCounts counts = RecoverTarget(folder, installed);
    EXPECT_EQ(counts, (RecoveryCounts{2, 1, 4, 0}));
    for (const Case& each : cases) {
        // An empty result means the file was deleted, so there is no content to read.
        if (*each.result) {
            EXPECT_EQ(Read(card / each.result), each.content) << each.file;
        }
        if (std::string(each.result) != each.file) {
            EXPECT_FALSE(fs::exists(card / each.file)) << each.file;
        }
    }
    EXPECT_EQ(Read(outside / "x.5.tov-new~"), "outside");
    EXPECT_TRUE(fs::is_symlink(card / "linked"));
    // A second run finds nothing.
    EXPECT_EQ(RecoverTarget(folder, installed), RecoveryCounts{});
}

TEST(CardTarget, NothingALinkOnTheCardPointsToIsWrittenOrDeleted) {
    TestTempFolder card;
    TestTempFolder outside;
    TestTempFolder source;
    Write(source / "new", "new bytes");
    Write(outside / "file", "outside file");
    Write(outside / "folder/x.map", "outside map");
    ASSERT_EQ(::symlink((outside / "file").c_str(), (card / "navigator.bin").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "file").c_str(), (card / "packages.tov-new~").c_str()), 0);
    // A link stands where a folder the package writes into would be, so writes under "maps/" would
    // reach outside.
    ASSERT_EQ(::symlink((outside / "folder").c_str(), (card / "maps").c_str()), 0);
    CardTarget folder(card.Path(), false);
    ASSERT_TRUE(folder.Valid());

    EXPECT_TRUE(folder.IsLink("navigator.bin"));
    // Writing through the linked folder fails with ELOOP instead of creating outside/folder/x.map.
    EXPECT_FALSE(folder.WriteFrom(source / "new", "maps/x.map"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(folder.Rename("maps/x.map", "maps/y.map"));
    EXPECT_EQ(folder.OpenForReading("navigator.bin"), -1);
    EXPECT_FALSE(folder.Exists("maps/x.map"));
    EXPECT_FALSE(folder.Remove("maps/x.map"));
    EXPECT_EQ(errno, ELOOP);
    // The database written whole replaces the link planted as its temporary name.
    EXPECT_TRUE(folder.WriteWhole(source / "new", "packages"));
    EXPECT_EQ(Read(card / "packages"), "new bytes");
    EXPECT_FALSE(fs::exists(card / "packages.tov-new~"));
    // A path climbing out of the card is refused.
    EXPECT_FALSE(folder.WriteFrom(source / "new", "../escape"));
    // Writing the database did not write through the planted link into outside/file.
    EXPECT_EQ(Read(outside / "file"), "outside file");
    EXPECT_EQ(Read(outside / "folder/x.map"), "outside map");
    EXPECT_FALSE(fs::exists(outside / "folder/y.map"));
}

}  // namespace
}  // namespace kestrova_wizard
