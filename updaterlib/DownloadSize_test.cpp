/*
 * Tests how many bytes an update costs to download. The first test feeds DownloadOf a table of
 * whole sizes, file counts and patch sizes, then checks the text DownloadText makes of the result.
 * The fixture opens a PackageDatabase in a temporary folder with a single map group "G". The
 * database tests write first versions, mark them installed with raw SQL, then load a catalogue
 * whose newer versions list patches. ReadDownloadSizes keys its results by package id, so each
 * expectation is looked up through Id(name, version). The last database test changes which version
 * is installed and reads the sizes again.
 */
#include "updaterlib/DownloadSize.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "quorvalib/files/TestTempFolder.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageDatabase.h"

namespace updaterlib {
namespace {

// Digests of the files in the first versions. kOldMap, kOldApp and kOldData belong to "map" and
// "app", and kElsewhere belongs to "other". A patch names one of these as its source, and only a
// source that matches a file installed for the same package lowers a size.
constexpr char kOldMap[] = "000102030405060708090a0b0c0d0e0f";
constexpr char kOldApp[] = "101112131415161718191a1b1c1d1e1f";
constexpr char kOldData[] = "202122232425262728292a2b2c2d2e2f";
constexpr char kElsewhere[] = "303132333435363738393a3b3c3d3e3f";

// The size is built into the URL so that each patch gets its own address. The patch's own digest
// is the same for every patch, because these tests never check it.
PackageFilePatch Patch(const char* from, uint64_t size) {
    PackageFilePatch patch;
    Md5TextToBytes(from, patch.source_md5);
    patch.url = "http://u/files/.patches/" + std::to_string(size);
    patch.size = size;
    Md5TextToBytes("ffeeddccbbaa99887766554433221100", patch.md5);
    return patch;
}

// Every file goes to "data" and is fetched whole from a URL under the same base. Patches are
// optional, so a file without them can only be downloaded whole.
PackageFile File(const std::string& path, const char* md5, std::vector<PackageFilePatch> patches = {}) {
    PackageFile file;
    file.file_path = path;
    file.target_dir = "data";
    Md5TextToBytes(md5, file.md5);
    file.source_path = "http://u/files/" + path;
    file.patches = std::move(patches);
    return file;
}

// Every package is a map, not mandatory, available, with no pending operation, and in the group
// "G" that SetUp registers. This lets UpdateDatabase link each one to that group.
Package Version(const std::string& name, const std::string& version, int64_t size,
                std::vector<PackageFile> files) {
    Package package(name, version, kTypeMap, false);
    package.status = kStatusAvailable;
    package.operation = kOperationNone;
    package.groups = {"G"};
    package.files = std::move(files);
    package.size = size;
    return package;
}

// The table's cases for the sizes the catalogue does not give.
TEST(DownloadSize, PatchesCountInsteadOfTheirFiles) {
    // One row per case. `whole` is the package size, `files` is its file count, `patches` holds
    // the sizes of the patches found for it, and `bytes` is the expected download.
    const struct {
        const char* name;
        int64_t whole;
        size_t files;
        std::vector<uint64_t> patches;
        int64_t bytes;
    } cases[] = {
        {"no patch", 1000, 1, {}, 1000},
        {"every file patched", 1000, 2, {30, 20}, 50},
        {"one of two patched: the other at most the rest", 1000, 2, {100}, 900},
        {"patches larger than the bound leaves", 100, 2, {80}, 80},
        {"patches beyond the whole", 100, 1, {150}, 100},
        {"an empty package", 0, 0, {10}, 0},
    };
    // Worked example, "every file patched": 2 files and patches of 30 and 20 cost 50 instead of
    // 1000. In "an empty package" a patch is given but there are no files, so the cost stays 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadSize size = DownloadOf(c.whole, c.files, c.patches);
        EXPECT_EQ(size.whole, c.whole);
        EXPECT_EQ(size.bytes, c.bytes);
        // A size counts as patched exactly when its bytes fall below the whole package.
        EXPECT_EQ(size.Patched(), c.bytes < c.whole);
    }
    // 1434 MB whole with one 63 MB patch reads "63 MB to download (1.4 GB map)". An application
    // with three patches totalling 6 MB names its whole as "in all", and a size with no patches
    // gives empty text.
    constexpr int64_t kMB = 1024 * 1024;
    EXPECT_EQ(DownloadText(DownloadOf(1434 * kMB, 1, {63 * kMB}), kTypeMap),
              "63 MB to download (1.4 GB map)");
    EXPECT_EQ(DownloadText(DownloadOf(30 * kMB, 3, {1 * kMB, 2 * kMB, 3 * kMB}), kTypeApplication),
              "6.0 MB to download (30 MB in all)");
    EXPECT_EQ(DownloadText(DownloadOf(30 * kMB, 3, {}), kTypeMap), "");
}

// Each test starts from a new database file in its own temporary folder.
class DownloadSizes : public ::testing::Test {
protected:
    void SetUp() override {
        // Init must return 0, and later steps depend on the open database.
        ASSERT_EQ(db_.Init(folder_.Path()), 0);
        // The one group that the packages made by Version() name.
        PackageGroup group;
        group.name = "G";
        group.translation = "G";
        group.type = kTypeMap;
        groups_ = {group};
    }
    // Runs a statement directly on the connection, bypassing PackageDatabase. On failure it
    // reports SQLite's message and the statement.
    void Exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_.Handle(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << " in " << sql;
    }
    // Looks up a package row's id by name and version, and returns -1 when no row matches or the
    // statement cannot be prepared.
    int32_t Id(const std::string& name, const std::string& version) {
        sqlite3_stmt* select = nullptr;
        const std::string sql =
            "SELECT id FROM tov_packages WHERE name='" + name + "' AND version='" + version + "'";
        int32_t id = -1;
        if (sqlite3_prepare_v2(db_.Handle(), sql.c_str(), -1, &select, nullptr) == SQLITE_OK &&
            sqlite3_step(select) == SQLITE_ROW) {
            id = sqlite3_column_int(select, 0);
        }
        // Runs on every path, including when prepare failed and `select` is still null.
        sqlite3_finalize(select);
        return id;
    }

    TestTempFolder folder_;
    PackageDatabase db_;
    std::vector<PackageGroup> groups_;
};

// A database holding the first versions installed and a catalogue whose newer versions list
// patches: each newer version costs what its installed files' patches make of it.
TEST_F(DownloadSizes, OnlyPatchesFromTheInstalledFilesAreCounted) {
    // The first versions, each with files whose digests the later patches name as sources.
    const Package map1 = Version("map", "2011", 1400, {File("cz.map", kOldMap)});
    const Package app1 = Version("app", "1", 1000, {File("app.bin", kOldApp), File("app.dat", kOldData)});
    const Package other1 = Version("other", "1", 500, {File("other.map", kElsewhere)});
    ASSERT_EQ(db_.UpdateDatabase(groups_, {map1, app1, other1}), 0);
    // Status 4 is kStatusInstalled, so every row written so far counts as installed.
    Exec("UPDATE tov_packages SET status=4");

    // The catalogue repeats the installed versions next to the newer ones.
    const std::vector<Package> catalogue = {
        map1, app1, other1,
        // One file, a patch from the installed file and a larger one from another.
        Version("map", "2012.1", 1400,
                {File("cz.map", "404142434445464748494a4b4c4d4e4f",
                      {Patch(kElsewhere, 10), Patch(kOldMap, 63)})}),
        // Two files, one of them patched.
        Version("app", "2", 1000,
                {File("app.bin", "505152535455565758595a5b5c5d5e5f", {Patch(kOldApp, 100)}),
                 File("app.dat", "606162636465666768696a6b6c6d6e6f")}),
        // Two files, both patched.
        Version("app", "3", 1000,
                {File("app.bin", "707172737475767778797a7b7c7d7e7f", {Patch(kOldApp, 40)}),
                 File("app.dat", "808182838485868788898a8b8c8d8e8f", {Patch(kOldData, 60)})}),
        // Patches only from what this target does not hold.
        Version("other", "2", 500,
                {File("other.map", "909192939495969798999a9b9c9d9e9f", {Patch(kOldMap, 5)})}),
        // A patch not smaller than its one file is never taken.
        Version("other", "3", 500,
                {File("other.map", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", {Patch(kElsewhere, 500)})}),
        // Nothing of it is installed.
        Version("new", "1", 700, {File("new.map", "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf", {Patch(kOldMap, 7)})}),
    };
    // This second update adds the newer versions and their patches to the database.
    ASSERT_EQ(db_.UpdateDatabase(groups_, catalogue), 0);

    std::map<int32_t, DownloadSize> sizes;
    // The map is filled with one DownloadSize per package id.
    ASSERT_TRUE(ReadDownloadSizes(db_, sizes));
    const struct {
        const char* name;
        const char* version;
        int64_t bytes;
        int64_t whole;
    } expected[] = {
        {"map", "2011", 1400, 1400},  {"map", "2012.1", 63, 1400}, {"app", "1", 1000, 1000},
        {"app", "2", 900, 1000},      {"app", "3", 100, 1000},     {"other", "2", 500, 500},
        {"other", "3", 500, 500},     {"new", "1", 700, 700},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.name) + " " + e.version);
        // ASSERT_NE stops the case when a package got no entry at all.
        const auto found = sizes.find(Id(e.name, e.version));
        ASSERT_NE(found, sizes.end());
        EXPECT_EQ(found->second.bytes, e.bytes);
        EXPECT_EQ(found->second.whole, e.whole);
    }

    // Once the newer map is the installed one, the older has nothing to patch from.
    Exec("UPDATE tov_packages SET status=1 WHERE name='map' AND version='2011'");
    Exec("UPDATE tov_packages SET status=4 WHERE name='map' AND version='2012.1'");
    ASSERT_TRUE(ReadDownloadSizes(db_, sizes));
    // 2012.1's patch names kOldMap, which is no longer an installed file, so it costs its whole
    // size again. 2011 lists no patches.
    EXPECT_EQ(sizes[Id("map", "2012.1")].bytes, 1400);
    EXPECT_EQ(sizes[Id("map", "2011")].bytes, 1400);
}

// A single available package with no patches yields exactly one entry at its whole size, not
// marked as patched.
TEST_F(DownloadSizes, ADatabaseWithoutPatchesCountsWholePackages) {
    ASSERT_EQ(db_.UpdateDatabase(groups_, {Version("map", "1", 1400, {File("cz.map", kOldMap)})}), 0);
    std::map<int32_t, DownloadSize> sizes;
    ASSERT_TRUE(ReadDownloadSizes(db_, sizes));
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes.begin()->second.bytes, 1400);
    EXPECT_FALSE(sizes.begin()->second.Patched());
}

}  // namespace
}  // namespace updaterlib
