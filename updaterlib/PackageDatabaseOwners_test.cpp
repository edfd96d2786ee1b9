/*
 * Tests FindOtherOwner and GetInstalledFileMd5 on a database built in a temporary folder.
 * UpdateDatabase fills the database with offered packages, and raw SQL then marks chosen packages
 * installed (status 4) and their files as mode 5. Each test runs a table of cases, with the
 * expected result for each. The cases cover case differences, the folder given inside the path,
 * trailing separators, dots and spaces, LIKE metacharacters, the asking package's own files and
 * other packages' files.
 */
#include <gtest/gtest.h>

#include "quorvalib/files/TestTempFolder.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageDatabase.h"

namespace updaterlib {
namespace {

// Builds a PackageFile with only its folder and path set; every other field keeps its default.
PackageFile At(const std::string& dir, const std::string& path) {
    PackageFile file;
    file.target_dir = dir;
    file.file_path = path;
    return file;
}

// Builds a map package with status available and no pending operation that holds the given files;
// the tests raise its status afterwards with SQL.
Package Offered(const std::string& name, const std::string& version,
                std::vector<PackageFile> files) {
    Package package(name, version, kTypeMap, false);
    package.status = kStatusAvailable;
    package.operation = kOperationNone;
    package.files = std::move(files);
    return package;
}

TEST(PackageDatabaseOwners, AnInstalledPackageOwnsItsPlacesInEverySpelling) {
    TestTempFolder folder;
    PackageDatabase database;
    ASSERT_EQ(database.Init(folder.Path()), PackageDatabase::kOk);
    // pa holds shared.map in maps and a backslash path holding '_' and '%'; pc holds a shared.map
    // in another folder, which the SQL suffix match returns and the folder check must reject.
    ASSERT_EQ(database.UpdateDatabase(
                  {}, {Offered("pa", "1", {At("maps", "shared.map"), At("", "maps\\a_%.map")}),
                       Offered("pc", "1", {At("other", "shared.map")})}),
              PackageDatabase::kOk);
    // Only pa gets status 4, the status FindOtherOwner requires, so pc's files have no owner.
    ASSERT_TRUE(database.ExecuteNonQuery("UPDATE tov_packages SET status = 4 WHERE name = 'pa'"));
    // Each case gives the asking package, folder, path and expected owner; an empty owner means
    // nobody else owns that place.
    const struct {
        const char* name;
        const char* dir;
        const char* path;
        const char* owner;
    } cases[] = {
        {"pb", "maps", "shared.map", "pa 1"},
        {"pb", "MAPS", "Shared.map.", "pa 1"},
        {"pb", "", "maps/SHARED.MAP", "pa 1"},
        {"pb", "maps\\", "shared.map ", "pa 1"},
        {"pb", "maps", "a_%.map", "pa 1"},
        {"pb", "maps", "aX%.map", ""},   // "_" is no wildcard here
        {"pa", "maps", "shared.map", ""},  // its own place: an update
        {"pb", "maps2", "shared.map", ""},
        {"pb", "other", "shared.map", ""},  // pc's, and pc is not installed
        {"pb", "", "shared.map", ""},
    };
    for (const auto& c : cases) {
        // Starts non-empty so the cases that expect "" show that owner was cleared.
        std::string owner = "stale";
        EXPECT_EQ(database.FindOtherOwner(c.name, c.dir, c.path, owner), PackageDatabase::kOk);
        EXPECT_EQ(owner, c.owner) << c.name << " " << c.dir << " | " << c.path;
    }
}

// The digest a patch must have been made from: the one recorded for the file an update
// replaces, of the installed version of the same package, at the same place.
TEST(PackageDatabaseOwners, TheInstalledFileOfTheSamePackageGivesThePatchSource) {
    TestTempFolder folder;
    PackageDatabase database;
    ASSERT_EQ(database.Init(folder.Path()), PackageDatabase::kOk);
    PackageFile oldMap = At("maps", "cz.map");
    // The two packages get distinct digests, so a digest read from the wrong row would show.
    Md5TextToBytes("00112233445566778899aabbccddeeff", oldMap.md5);
    PackageFile otherMap = At("maps", "sk.map");
    Md5TextToBytes("ffeeddccbbaa99887766554433221100", otherMap.md5);
    // newId assumes ids follow the list order: cz 1 gets id 1, cz 2 gets id 2 and sk 1 gets id 3.
    ASSERT_EQ(database.UpdateDatabase({}, {Offered("cz", "1", {oldMap}), Offered("cz", "2", {}),
                                           Offered("sk", "1", {otherMap})}),
              PackageDatabase::kOk);
    // Installs version 1 of both cz and sk; cz 2 stays offered and is the update being patched.
    ASSERT_TRUE(database.ExecuteNonQuery(
        "UPDATE tov_packages SET status = 4 WHERE version = '1'"));
    // Every file gets mode 5, the mode GetInstalledFileMd5 requires.
    ASSERT_TRUE(database.ExecuteNonQuery("UPDATE tov_package_files SET mode = 5"));
    const int32_t newId = 2;
    const struct {
        const char* name;
        int32_t except;
        const char* dir;
        const char* path;
        const char* md5;
    } cases[] = {
        {"cz", newId, "maps", "cz.map", "00112233445566778899aabbccddeeff"},
        {"cz", newId, "MAPS", "CZ.MAP", "00112233445566778899aabbccddeeff"},  // as FAT compares
        {"cz", newId, "maps", "other.map", ""},
        {"cz", 1, "maps", "cz.map", ""},     // the installed version itself: nothing to patch
        {"cz", newId, "maps", "sk.map", ""},  // another package's file
        {"xx", newId, "maps", "cz.map", ""},
    };
    for (const auto& c : cases) {
        // Starts as one byte so the cases expecting "" show that md5 was cleared rather than left
        // as it was.
        std::vector<uint8_t> md5 = {1};
        EXPECT_EQ(database.GetInstalledFileMd5(c.name, c.except, c.dir, c.path, md5),
                  PackageDatabase::kOk);
        EXPECT_EQ(Md5BytesToText(md5), c.md5) << c.name << " " << c.except << " " << c.path;
    }
    // A file not installed (mode 1) has no recorded content on the target.
    ASSERT_TRUE(database.ExecuteNonQuery("UPDATE tov_package_files SET mode = 1"));
    std::vector<uint8_t> md5;
    EXPECT_EQ(database.GetInstalledFileMd5("cz", newId, "maps", "cz.map", md5),
              PackageDatabase::kOk);
    EXPECT_TRUE(md5.empty());
}

}  // namespace
}  // namespace updaterlib
