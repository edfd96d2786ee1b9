// Patches made by the export and by the live server for a repository with three versions of a
// map-like file: listed only where they pay, made once, served like package files.

#include "tools/update_server/PatchCache.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>

#include "bench/common/MapLikePair.h"
#include "quorvalib/files/Md5.h"
#include "tools/update_server/MirrorExport.h"
#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/UpdateServer.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageParser.h"
#include "updaterlib/PatchApplier.h"

namespace update_server {
namespace {

using testing::ReadFile;
using testing::RepositoryFixture;
using testing::WriteFile;

// Lower-case hex digest text, the same form the catalogue and the cache file names use.
std::string Md5Of(const std::string& content) { return Md5::Of(content).HexDigest().c_str(); }

// map-cz 1.0 unrelated bytes, 2.0 and 3.0 the old and new version of a map-like file.
struct VersionsFixture {
    // Holds the repository, the scratch folder for generated and rebuilt files, and the bytes of
    // versions 2.0 and 3.0 for later checks.
    RepositoryFixture repo;
    TestTempFolder scratch;
    std::string v2;
    std::string v3;

    VersionsFixture() {
        // 256 KiB with no relation to the pair, so the patch from 1.0 is expected to be too large
        // to list.
        std::string random(256 << 10, '\0');
        uint64_t x = 7;
        // Each byte is the top 8 bits of a linear congruential state seeded with 7, so the content
        // is the same on every run.
        for (char& c : random) c = static_cast<char>((x = x * 6364136223846793005ull + 1) >> 56);
        repo.AddMap("1.0", random);
        // The same size and two seeds give versions 2.0 and 3.0 of the map-like file.
        EXPECT_TRUE(bench::MapLikePair::Write(scratch / "v2", 256 << 10, 1));
        EXPECT_TRUE(bench::MapLikePair::Write(scratch / "v3", 256 << 10, 2));
        v2 = ReadFile(scratch / "v2");
        v3 = ReadFile(scratch / "v3");
        repo.AddMap("2.0", v2);
        repo.AddMap("3.0", v3);
    }

    // The patches the catalogue document lists for cz.map of version 3.0.
    static std::vector<updaterlib::PackageFilePatch> Listed(const std::string& document) {
        updaterlib::PackageParser parser;
        EXPECT_TRUE(parser.ParseBuffer(document));
        for (const auto& package : parser.GetPackages()) {
            if (package.name == "map-cz" && package.version == "3.0") {
                // The first file of the package is cz.map; at() throws if the package has no
                // files.
                return package.files.at(0).patches;
            }
        }
        ADD_FAILURE() << "no map-cz 3.0";
        return {};
    }

    // Applies the patch file to version 2.0 and tells whether version 3.0 came out.
    bool Rebuilds(const std::string& patchPath) {
        // Version 2.0 is written afresh on each call, so an earlier rebuild cannot affect the
        // result.
        WriteFile(scratch / "installed", v2);
        auto source = updaterlib::FilePatchSource::Open(scratch / "installed");
        // The test passes only when Apply reports kApplied against version 3.0's digest and the
        // output bytes also equal v3.
        return source && updaterlib::PatchApplier::Apply(*source, patchPath, scratch / "out",
                                                         Md5::Of(v3).Bytes()) ==
                             updaterlib::PatchOutcome::kApplied &&
               ReadFile(scratch / "out") == v3;
    }
};

TEST(PatchCache, ExportListsThePatchesThatPayAndMakesThemOnce) {
    VersionsFixture f;
    MirrorExportOptions options;
    options.repository = f.repo.Root();
    options.out = f.scratch / "mirror";
    options.baseUrl = "https://mirror.example/tov";
    std::vector<std::string> progress;
    options.progress = [&](const std::string& line) { progress.push_back(line); };
    std::string report;
    std::string error;
    ASSERT_TRUE(MirrorExport::Run(options, report, error)) << error;
    // With the default two older versions, pairs from 2.0 and from 1.0 are both made, but only the
    // one from 2.0 pays.
    EXPECT_NE(report.find("patches: 2 made, 1 listed"), std::string::npos) << report;
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.back().find("100 %"), std::string::npos) << progress.back();

    const auto patches = VersionsFixture::Listed(ReadFile(options.out + "/catalogue"));
    ASSERT_EQ(patches.size(), 1u);  // from 2.0; the one from unrelated 1.0 does not pay
    EXPECT_EQ(updaterlib::Md5BytesToText(patches[0].source_md5), Md5Of(f.v2));
    const std::string prefix = "https://mirror.example/tov/files/";
    // rfind with position 0 checks only at the start, so this tests that the URL begins with the
    // prefix.
    ASSERT_EQ(patches[0].url.rfind(prefix, 0), 0u) << patches[0].url;
    // The part after the base URL is the path below the exported "files" folder.
    const std::string patchPath = options.out + "/files/" + patches[0].url.substr(prefix.size());
    EXPECT_EQ(patchPath, options.out + "/files/.patches/" + Md5Of(f.v3) + "/" + Md5Of(f.v2) +
                             ".tovpatch");
    EXPECT_EQ(std::filesystem::file_size(patchPath), patches[0].size);
    EXPECT_LT(patches[0].size * 2, f.v3.size());
    EXPECT_EQ(updaterlib::Md5BytesToText(patches[0].md5), Md5Of(ReadFile(patchPath)));
    EXPECT_TRUE(f.Rebuilds(patchPath));
    // Older versions get no patches.
    EXPECT_EQ(ReadFile(options.out + "/catalogue").find("<patch", 0),
              ReadFile(options.out + "/catalogue").rfind("<patch"));

    // The second run must make nothing and leave the patch untouched, since the cache folder
    // already holds its info record.
    const auto written = std::filesystem::last_write_time(patchPath);
    report.clear();
    ASSERT_TRUE(MirrorExport::Run(options, report, error)) << error;
    EXPECT_NE(report.find("patches: 0 made, 1 listed"), std::string::npos) << report;
    EXPECT_EQ(std::filesystem::last_write_time(patchPath), written);

    // No patches asked for: none listed.
    options.patches.previousVersions = 0;
    ASSERT_TRUE(MirrorExport::Run(options, report, error)) << error;
    EXPECT_TRUE(VersionsFixture::Listed(ReadFile(options.out + "/catalogue")).empty());
}

TEST(PatchCache, LiveServerListsAPatchOnceMadeAndServesItWithRanges) {
    VersionsFixture f;
    UpdateServer server(f.repo.Root());
    // The default settings patch from the two older versions into a cache folder under scratch.
    server.SetPatchCache(f.scratch / "cache", PatchSettings{});
    ASSERT_TRUE(server.Start("127.0.0.1", 0)) << server.Error();
    httplib::Client client("127.0.0.1", server.Port());
    // The server builds patches in the background; the catalogue lists a patch only after it is
    // made.
    ASSERT_TRUE(server.WaitForPatches(std::chrono::minutes(2)));
    auto catalogue = client.Get("/");
    ASSERT_TRUE(catalogue);
    const auto patches = VersionsFixture::Listed(catalogue->body);
    ASSERT_EQ(patches.size(), 1u);
    // The URL is absolute; dropping the server's base URL leaves the request path.
    const std::string path = patches[0].url.substr(server.BaseUrl().size());
    auto whole = client.Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body.size(), patches[0].size);
    EXPECT_EQ(Md5Of(whole->body), updaterlib::Md5BytesToText(patches[0].md5));
    // An open-ended range from byte 10 must return 206 with exactly the whole body's tail.
    auto tail = client.Get(path, {{"Range", "bytes=10-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, whole->body.substr(10));
    WriteFile(f.scratch / "downloaded", whole->body);
    EXPECT_TRUE(f.Rebuilds(f.scratch / "downloaded"));
    // Nothing else below the patch folder is served.
    auto info = client.Get(path.substr(0, path.size() - 9) + ".info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 404);
    server.Stop();
}

// Each pair is checked both ways, so the order is strict, and an equal pair must not be less.
TEST(PatchCache, VersionsInNaturalOrder) {
    const struct {
        const char* a;
        const char* b;
    } ordered[] = {{"1.9", "1.10"}, {"2012.1", "2013"}, {"1.0", "1.0.1"}, {"1.0a", "1.0b"},
                   {"01.2", "1.3"}, {"9", "10"}};
    for (const auto& c : ordered) {
        EXPECT_TRUE(PatchCache::VersionLess(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(PatchCache::VersionLess(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(PatchCache::VersionLess("1.0", "1.0"));
}

}  // namespace
}  // namespace update_server
