#include <gtest/gtest.h>

#include "quorvalib/files/TestTempFolder.h"
#include "updaterlib/PackageDatabase.h"

namespace updaterlib {
namespace {

PackageFile At(const std::string& dir, const std::string& path) {
    PackageFile file;
    file.target_dir = dir;
    file.file_path = path;
    return file;
}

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
    ASSERT_EQ(database.UpdateDatabase(
                  {}, {Offered("pa", "1", {At("maps", "shared.map"), At("", "maps\\a_%.map")}),
                       Offered("pc", "1", {At("other", "shared.map")})}),
              PackageDatabase::kOk);
    ASSERT_TRUE(database.ExecuteNonQuery("UPDATE tov_packages SET status = 4 WHERE name = 'pa'"));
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
        std::string owner = "stale";
        EXPECT_EQ(database.FindOtherOwner(c.name, c.dir, c.path, owner), PackageDatabase::kOk);
        EXPECT_EQ(owner, c.owner) << c.name << " " << c.dir << " | " << c.path;
    }
}

}  // namespace
}  // namespace updaterlib
