// tovctl against an update server that misbehaves on purpose: what it offers must not reach
// the client's own files, and what it sends is bounded.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvalib/files/Md5.h"
#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "quorvalib/network/http/testing/TestHttpServer.h"
#include "tools/tovctl/TovctlFixture_test.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
using quorvalib::network::http::testing::FlakyHttpServer;
using quorvalib::network::http::testing::FlakyResponse;
using quorvalib::network::http::testing::TestHttpServer;
using quorvalib::network::http::testing::TestResponse;

// One file of an offered package: dir goes into the path's dstdir attribute, path into its text,
// and body is what the file server returns and what the checksum is taken from.
struct OfferedFile {
    std::string dir;
    std::string path;
    std::string body;
};

// One catalogue package with its files, all served by `files` under "/f<n>".
std::string PackageXml(const std::string& name, const std::string& version,
                       const std::vector<OfferedFile>& offered, TestHttpServer& files,
                       const std::string& title = "Title", int64_t size = -1) {
    // The running byte count is both the package size and each file's URL suffix. For example, two
    // files of 4 and 2 bytes in good 1 are served at /good/1/0 and /good/1/4, and the total ends
    // at 6.
    uint64_t total = 0;
    std::string xml;
    for (const OfferedFile& file : offered) {
        const std::string url = "/" + name + "/" + version + "/" + std::to_string(total);
        files.Serve(url, TestResponse::Body(file.body));
        total += file.body.size();
        // dir and path are pasted in as given, without XML escaping, so a test can offer names
        // such as "Packages. " or "MAPS/Shared.map." exactly as written.
        xml += "<file><path dstdir=\"" + file.dir + "\">" + file.path + "</path><checksum>" +
               Md5::Of(file.body).HexDigest().str() + "</checksum><url>" + files.Url(url) +
               "</url></file>";
    }
    // A negative size, the default, declares the sum of the bodies (6 in the example above). Any
    // other value is written unchanged, so the declared size can differ from what is actually
    // served.
    return "<package name=\"" + name + "\" version=\"" + version +
           "\" type=\"map\"><display-name xml:lang=\"en\">" + title + "</display-name><size>" +
           (size < 0 ? std::to_string(total) : std::to_string(size)) + "</size>" + xml +
           "</package>";
}

// Wraps already-built package elements in an updates document of version 1, the form the client's
// sync fetches.
std::string CatalogueXml(const std::string& packages) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates version=\"1\"><packages>" +
           packages + "</packages></updates>";
}

// There is no repository or update server here. One TestHttpServer serves both the hand-written
// catalogue and every file body, so each test chooses exactly what the server claims.
class TovctlHostileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Running()); }

    Outcome Run(const std::vector<std::string>& command) {
        // --server names the catalogue URL itself, not a base URL with a trailing slash as
        // TovctlTest passes.
        std::vector<std::string> arguments = {"--data", data_.Path(), "--server",
                                              server_.Url("/catalogue")};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return TovctlProcess(arguments).Wait();
    }
    // Writes into the data folder's database as an older client might have.
    bool ChangeDatabase(const char* sql) {
        sqlite3* db = nullptr;
        // True only when both the open and the statement succeed. The handle is closed either way,
        // including after a failed open.
        const bool changed = sqlite3_open((data_ / "packages").c_str(), &db) == SQLITE_OK &&
                             sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return changed;
    }
    // OneOwnerPerFile calls this a second time to offer pa 2 where pa 1 was offered.
    void Offer(const std::string& packages) {
        server_.Serve("/catalogue", TestResponse::Body(CatalogueXml(packages)));
    }

    TestHttpServer server_;
    TestTempFolder data_;
};

// "Packages. " differs from the database's name "packages" only by its capital and a trailing dot
// and space, yet the client must treat it as its own file.
TEST_F(TovctlHostileTest, AFileNamedLikeThePackageDatabaseIsRefusedAndTheDatabaseKept) {
    Offer(PackageXml("good", "1", {{"maps", "good.map", "good"}}, server_) +
          PackageXml("evil", "1", {{"", "Packages. ", "not a database"}}, server_));
    ASSERT_EQ(Run({"sync"}).exit, 0);
    // Installing good first gives the database a record whose survival is checked after the
    // refusal.
    ASSERT_EQ(Run({"install", "good"}).exit, 0);

    Outcome evil = Run({"install", "evil"});
    EXPECT_EQ(evil.exit, 1);
    EXPECT_NE(evil.err.find("Packages. : the name of one of the installer's own files"),
              std::string::npos)
        << evil.err;
    // The database still works and still records what was installed.
    EXPECT_EQ(InstalledIn(data_ / "packages"), std::vector<std::string>{"good 1"});
    Outcome list = Run({"list", "--installed"});
    EXPECT_EQ(list.exit, 0) << list.err;
    EXPECT_NE(list.out.find("good"), std::string::npos);
}

// Every file row now points at the database file itself. Plain and --repair runs must both fail
// and never report wholeness, and the database must still record good 1 afterwards, so a repair
// did not overwrite it.
TEST_F(TovctlHostileTest, VerifyNeverCallsAFileOnTheClientsOwnNameWhole) {
    Offer(PackageXml("good", "1", {{"maps", "good.map", "good"}}, server_));
    ASSERT_EQ(Run({"sync"}).exit, 0);
    ASSERT_EQ(Run({"install", "good"}).exit, 0);
    // Recorded by a client that took such a name: its file is the database itself.
    ASSERT_TRUE(ChangeDatabase("UPDATE tov_package_files SET target_dir = '', file_path = "
                               "'packages'"));
    for (const char* repair : {"", "--repair"}) {
        std::vector<std::string> command = {"verify"};
        // The empty string stands for a run without an extra option; only "--repair" is appended.
        if (*repair) command.push_back(repair);
        Outcome verify = Run(command);
        EXPECT_EQ(verify.exit, 1) << verify.out << verify.err;
        EXPECT_EQ(verify.out.find("every file is whole"), std::string::npos) << verify.out;
        EXPECT_EQ(verify.out.find("are whole"), std::string::npos) << verify.out;
    }
    EXPECT_EQ(InstalledIn(data_ / "packages"), std::vector<std::string>{"good 1"});
}

TEST_F(TovctlHostileTest, AFileBodyEndsAtThePackagesDeclaredSize) {
    FlakyHttpServer endless;
    ASSERT_TRUE(endless.Running());
    // The body is 2^40 zero bytes, while the catalogue declares 10 bytes with the checksum of
    // "0123456789".
    endless.Serve("/big.map", FlakyResponse::Zeros(uint64_t{1} << 40));
    Offer("<package name=\"small\" version=\"1\" type=\"map\"><size>10</size><file><path "
          "dstdir=\"maps\">small.map</path><checksum>" + Md5::Of("0123456789").HexDigest().str() +
          "</checksum><url>" + endless.Url("/big.map") + "</url></file></package>");
    ASSERT_EQ(Run({"sync"}).exit, 0);
    Outcome install = Run({"install", "small"});
    EXPECT_EQ(install.exit, 1);
    EXPECT_NE(install.err.find("small 1: the server sent more than the package's size"),
              std::string::npos)
        << install.err;
    // Neither the finished file nor its "~" partial download may remain after the refusal.
    EXPECT_FALSE(std::filesystem::exists(data_ / "maps/small.map"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "maps/small.map~"));
    // 64 << 20 is 64 MiB, far below the terabyte offered. It leaves room for buffering while
    // showing that the client stopped reading.
    EXPECT_LT(endless.BodyBytesSent(), uint64_t{64} << 20);
}

TEST_F(TovctlHostileTest, OneOwnerPerFile) {
    // pb's "MAPS/Shared.map." differs from pa's "maps/shared.map" only in case and a trailing dot.
    // pb also carries b.map, which must not appear when pb is refused.
    const std::string pb = PackageXml("pb", "1", {{"MAPS", "Shared.map.", "from pb"},
                                                  {"maps", "b.map", "b"}}, server_);
    Offer(PackageXml("pa", "1", {{"maps", "shared.map", "from pa"}}, server_) + pb);
    ASSERT_EQ(Run({"sync"}).exit, 0);
    ASSERT_EQ(Run({"install", "pa"}).exit, 0);

    // The second owner is refused, naming both; the first one's file is untouched.
    Outcome second = Run({"install", "pb"});
    EXPECT_EQ(second.exit, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("pb 1: MAPS/Shared.map.: the file belongs to the installed "
                              "package pa 1"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(ReadFile(data_ / "maps/shared.map"), "from pa");
    EXPECT_FALSE(std::filesystem::exists(data_ / "maps/b.map"));
    EXPECT_EQ(InstalledIn(data_ / "packages"), std::vector<std::string>{"pa 1"});

    // An update of the owner is no second owner.
    Offer(PackageXml("pa", "2", {{"maps", "shared.map", "from pa 2"}}, server_) + pb);
    ASSERT_EQ(Run({"sync"}).exit, 0);
    Outcome update = Run({"install", "pa"});
    EXPECT_EQ(update.exit, 0) << update.err;
    EXPECT_EQ(ReadFile(data_ / "maps/shared.map"), "from pa 2");
    EXPECT_EQ(InstalledIn(data_ / "packages"), std::vector<std::string>{"pa 2"});
}

TEST_F(TovctlHostileTest, RemovalLeavesAFileAnotherInstalledPackageRecords) {
    Offer(PackageXml("pa", "1", {{"maps", "shared.map", "shared"}}, server_) +
          PackageXml("pb", "1", {{"maps", "other.map", "other"}}, server_));
    ASSERT_EQ(Run({"sync"}).exit, 0);
    ASSERT_EQ(Run({"install", "pa", "pb"}).exit, 0);
    // A database written before one owner per file was kept: pb records pa's file too.
    ASSERT_TRUE(ChangeDatabase("UPDATE tov_package_files SET file_path = 'shared.map' WHERE "
                               "file_path = 'other.map'"));
    ASSERT_EQ(Run({"remove", "pb"}).exit, 0);
    EXPECT_EQ(ReadFile(data_ / "maps/shared.map"), "shared");
    EXPECT_EQ(InstalledIn(data_ / "packages"), std::vector<std::string>{"pa 1"});
}

TEST_F(TovctlHostileTest, WhatIsListedIsWhatIsThere) {
    // max declares 18446744073709551615, the largest unsigned 64-bit value. &#10; in map-de's
    // title is a line feed, and &#x9b; is the C1 control whose UTF-8 bytes C2 9B are searched for
    // below.
    Offer(PackageXml("plain", "1", {{"maps", "p.map", "p"}}, server_) +
          "<package name=\"max\" version=\"1\" type=\"map\"><size>18446744073709551615"
          "</size></package>" +
          PackageXml("map-de", "1", {{"maps", "de.map", "de"}}, server_,
                     "Germany&#10;  map-cz       Czechia                      1          1 B  "
                     "installed&#x9b;2J"));
    ASSERT_EQ(Run({"sync"}).exit, 0);
    Outcome list = Run({"list"});
    ASSERT_EQ(list.exit, 0) << list.err;
    // The size no type holds refused its package; the forged line stays inside its own.
    EXPECT_EQ(list.out.find("max"), std::string::npos) << list.out;
    // "-1 B" is how that size would read if taken as a signed 64-bit number.
    EXPECT_EQ(list.out.find("-1 B"), std::string::npos) << list.out;
    size_t lines = 0;
    // Counts line feeds in the whole listing, one per printed line.
    for (size_t at = list.out.find('\n'); at != std::string::npos; at = list.out.find('\n', at + 1)) {
        ++lines;
    }
    EXPECT_EQ(list.out.find("\n  map-cz"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(list.out.find("\xC2\x9B"), std::string::npos);
    // "Germany" plus one replacing character plus the forged "  map-cz" gives these three spaces,
    // so the line feed was turned into a space and stayed inside map-de's row.
    EXPECT_NE(list.out.find("Germany   map-cz"), std::string::npos) << list.out;
    // With max refused, only plain and map-de follow the heading.
    EXPECT_EQ(lines, 3u) << list.out;  // the heading and two packages
}

}  // namespace
}  // namespace tovctl
