/*
 * Tests UpdateServer end to end over loopback HTTP. The fixture builds a sample repository, starts
 * a server on it at a system-chosen port, and fetches with httplib. Catalogues are parsed with the
 * updater's PackageParser through a scratch file. The tests cover catalogue contents and
 * localization, file downloads checked against MD5 digests, byte ranges, refusal of unlisted
 * paths, rebuilds after repository changes or a broken manifest, restarting on the same port,
 * failed starts, signatures of catalogue answers, and watching a repository reached through a
 * symbolic link.
 */
#include "tools/update_server/UpdateServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "quorvalib/files/Md5.h"
#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/SigningKey.h"
#include "updaterlib/SynchronizationSignature.h"
#include "updaterlib/PackageParser.h"

namespace update_server {
namespace {

using testing::ReadFile;
using testing::RepositoryFixture;
using testing::WriteFile;

// Each test gets a fresh repository, scratch folder and running server; SetUp stops the test if
// Start fails and reports the server's error.
class UpdateServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error(); }

    // Opens a new client for each call. The result tests false when no answer arrives, including
    // after Stop.
    httplib::Result Get(const std::string& target, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", server_.Port());
        client.set_read_timeout(30, 0);
        return client.Get(target.c_str(), headers);
    }

    // Fetches the catalogue and parses it as the updater does.
    bool FetchCatalogue(const std::string& query, updaterlib::PackageParser& parser) {
        // A failed request or a status other than 200 returns false without touching the parser.
        auto result = Get("/" + query);
        if (!result || result->status != 200) return false;
        // Parse reads from a path, so the body is first written to the scratch folder; every call
        // overwrites the same file.
        WriteFile(scratch_ / "updates.xml", result->body);
        return parser.Parse(scratch_ / "updates.xml");
    }

    // Linear search on name and version, returning null when absent. The pointer points into the
    // parser's own list and is valid only while that parser lives.
    static const updaterlib::Package* Find(const updaterlib::PackageParser& parser,
                                           const std::string& name, const std::string& version) {
        for (const auto& package : parser.GetPackages()) {
            if (package.name == name && package.version == version) return &package;
        }
        return nullptr;
    }

    // Declared before server_ because members are built in declaration order, and server_ is
    // constructed from repo_.Root().
    RepositoryFixture repo_;
    TestTempFolder scratch_;
    UpdateServer server_{repo_.Root()};
};

TEST_F(UpdateServerTest, CatalogueParsesAndItsFilesDownloadWithMatchingDigests) {
    updaterlib::PackageParser parser;
    ASSERT_TRUE(FetchCatalogue("?platform=wince&lang=cs&appversion=&brand=1", parser));
    EXPECT_TRUE(parser.GetErrorText().empty());
    // Two groups are expected; the second is a child of "maps" with required set to 1.
    ASSERT_EQ(parser.GetGroups().size(), 2u);
    EXPECT_EQ(parser.GetGroups()[0].translation, "Mapy");
    EXPECT_EQ(parser.GetGroups()[1].parent_name, "maps");
    EXPECT_EQ(parser.GetGroups()[1].required, 1);

    const updaterlib::Package* app = Find(parser, "navigator", "1.0");
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->mandatory);
    EXPECT_EQ(app->type, updaterlib::kTypeApplication);
    EXPECT_EQ(app->translation, "Navigace");
    EXPECT_EQ(app->description, "The navigation application & its data");
    const std::string binary = RepositoryFixture::kAppBinary;
    const std::string config = RepositoryFixture::kAppConfig;
    // A package's size is the sum of the sizes of its two files.
    EXPECT_EQ(app->size, binary.size() + config.size());
    ASSERT_EQ(app->files.size(), 2u);
    EXPECT_EQ(app->files[1].target_dir, "config");
    const std::string contents[] = {binary, config};
    for (size_t i = 0; i < 2; ++i) {
        const auto& file = app->files[i];
        const Md5 expected = Md5::Of(contents[i]);
        // Each file's digest must match the MD5 of the fixture's content, byte by byte.
        EXPECT_TRUE(std::equal(file.md5.begin(), file.md5.end(), expected.Bytes().begin()));
        // rfind with start position 0 is a starts-with test: source_path must be an absolute URL
        // under the server's /files/ prefix.
        ASSERT_EQ(file.source_path.rfind(server_.BaseUrl() + "/files/", 0), 0u)
            << file.source_path;
        // Stripping the base URL leaves the path that Get expects.
        auto body = Get(file.source_path.substr(server_.BaseUrl().size()));
        ASSERT_TRUE(body);
        EXPECT_EQ(body->status, 200);
        EXPECT_EQ(body->body, contents[i]);
    }

    const updaterlib::Package* map = Find(parser, "map-cz", "1.0");
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(map->mandatory);
    EXPECT_EQ(map->map_provider, 4);
    EXPECT_EQ(map->groups, (std::vector<std::string>{"europe"}));
}

TEST_F(UpdateServerTest, CatalogueIsAnsweredWhateverTheParametersAndAtTheAlternatePath) {
    // Unknown parameters, the /catalogue path, a foreign language and an empty platform must all
    // still get a catalogue that lists map-cz.
    for (const char* target : {"/", "/?x=1", "/catalogue?platform=linux&lang=zz", "/?platform="}) {
        auto result = Get(target);
        ASSERT_TRUE(result) << target;
        EXPECT_EQ(result->status, 200) << target;
        EXPECT_NE(result->body.find("<package name=\"map-cz\""), std::string::npos) << target;
    }
}

TEST_F(UpdateServerTest, UnservedPlatformGetsTheErrorElement) {
    updaterlib::PackageParser parser;
    // Parsing still succeeds; the error text names the platform, and no packages are listed.
    ASSERT_TRUE(FetchCatalogue("?platform=palmos&lang=en", parser));
    EXPECT_NE(parser.GetErrorText().find("palmos"), std::string::npos);
    EXPECT_TRUE(parser.GetPackages().empty());
}

TEST_F(UpdateServerTest, RangeRequests) {
    const std::string target = "/files/maps/cz/1.0/cz.map";
    const std::string map = RepositoryFixture::kMapV1;  // 29 bytes
    const std::string size = std::to_string(map.size());
    struct Case {
        const char* range;
        int status;
        std::string body;
        std::string contentRange;
    };
    const Case cases[] = {
        {"bytes=4-", 206, map.substr(4), "bytes 4-28/" + size},
        {"bytes=4-7", 206, map.substr(4, 4), "bytes 4-7/" + size},
        {"bytes=4-1000", 206, map.substr(4), "bytes 4-28/" + size},
        {"bytes=-5", 206, map.substr(map.size() - 5), "bytes 24-28/" + size},
        {"bytes=29-", 416, "", "bytes */" + size},
        {"bytes=1000-2000", 416, "", "bytes */" + size},
        {"bytes=0-1,4-5", 200, map, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        auto result = Get(target, {{"Range", c.range}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.body);
        EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange);
    }
}

TEST_F(UpdateServerTest, OnlyListedFilesAreServed) {
    // Traversal (plain and percent-encoded), files that exist but are not listed (repository.ini,
    // package.ini), absolute paths and the bare prefix must all give 404, and no body may contain
    // manifest text.
    for (const char* target :
         {"/files/../repository.ini", "/files/%2e%2e/repository.ini", "/files/repository.ini",
          "/files/app/1.0/package.ini", "/files//etc/passwd", "/files/%2Fetc%2Fpasswd",
          "/etc/passwd", "/files/app/1.0/data/../navigator.bin", "/files/"}) {
        auto result = Get(target);
        ASSERT_TRUE(result) << target;
        EXPECT_EQ(result->status, 404) << target;
        EXPECT_EQ(result->body.find("[package]"), std::string::npos) << target;
    }
}

TEST_F(UpdateServerTest, PublishedVersionAppearsWhileRunningAndABrokenManifestKeepsTheLastGood) {
    // Published while the server runs; the next fetch must list 2.0 and serve its file.
    repo_.AddMap("2.0", "map of Czechia, second edition");
    updaterlib::PackageParser parser;
    ASSERT_TRUE(FetchCatalogue("?platform=wince", parser));
    const updaterlib::Package* newer = Find(parser, "map-cz", "2.0");
    ASSERT_NE(newer, nullptr);
    auto body = Get(newer->files.at(0).source_path.substr(server_.BaseUrl().size()));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->body, "map of Czechia, second edition");

    // With an unparsable repository.ini the catalogue is still answered, and it still lists 2.0
    // from the last good build.
    WriteFile(repo_ / "repository.ini", "[broken\n");
    updaterlib::PackageParser again;
    ASSERT_TRUE(FetchCatalogue("?platform=wince", again));
    EXPECT_NE(Find(again, "map-cz", "2.0"), nullptr);

    // Once the folder is removed and a valid manifest is written, the rebuilt catalogue drops 2.0
    // and keeps 1.0.
    std::filesystem::remove_all(repo_ / "maps/cz/2.0");
    WriteFile(repo_ / "repository.ini", "[repository]\n");
    updaterlib::PackageParser third;
    ASSERT_TRUE(FetchCatalogue("?platform=wince", third));
    EXPECT_EQ(Find(third, "map-cz", "2.0"), nullptr);
    EXPECT_NE(Find(third, "map-cz", "1.0"), nullptr);
}

TEST_F(UpdateServerTest, FileServedAfterAChangeIsTheNewContent) {
    // The changed content is served at once, without a catalogue fetch in between.
    WriteFile(repo_ / "maps/cz/1.0/cz.map", "corrupted");
    auto result = Get("/files/maps/cz/1.0/cz.map");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "corrupted");
}

TEST_F(UpdateServerTest, StopsAndStartsAgainOnTheSamePort) {
    std::mutex lock;
    std::condition_variable seen;
    std::string requested;
    // The observer receives the path below /files/ and may run on another thread, so the test uses
    // a mutex and condition variable and waits up to 30 s.
    server_.SetFileRequestObserver([&](const std::string& path) {
        std::lock_guard guard(lock);
        requested = path;
        seen.notify_all();
    });
    ASSERT_TRUE(Get("/files/app/1.0/navigator.bin"));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(seen.wait_for(guard, std::chrono::seconds(30), [&] { return !requested.empty(); }));
        EXPECT_EQ(requested, "app/1.0/navigator.bin");
    }
    // The port is saved before Stop so that the restart binds to the same one; a request between
    // Stop and Start must fail.
    const int port = server_.Port();
    server_.Stop();
    EXPECT_FALSE(server_.Running());
    EXPECT_FALSE(Get("/"));
    ASSERT_TRUE(server_.Start("127.0.0.1", port)) << server_.Error();
    EXPECT_TRUE(Get("/"));
}

TEST_F(UpdateServerTest, BusyAddressFailsToStart) {
    // A second server on the same repository and the occupied port must fail to start and report
    // "cannot listen".
    UpdateServer second(repo_.Root());
    EXPECT_FALSE(second.Start("127.0.0.1", server_.Port()));
    EXPECT_NE(second.Error().find("cannot listen"), std::string::npos);
}

TEST(UpdateServer, MissingRepositoryFailsToStart) {
    UpdateServer server("/nonexistent/repository");
    EXPECT_FALSE(server.Start("127.0.0.1", 0));
    EXPECT_NE(server.Error().find("does not exist"), std::string::npos);
    EXPECT_FALSE(server.Running());
}

}  // namespace
}  // namespace update_server

namespace update_server {
namespace {

// The Czech forms listed (1029, cs, cs_CZ, cs-CZ and a mixed-case variant) give Czech names. Every
// other value, including 1031, an overflowing number, an empty value and a single letter, gives
// the English names.
TEST_F(UpdateServerTest, LanguageParameterPicksTheNamesAsTheWizardAndOthersSendIt) {
    const struct {
        const char* lang;
        const char* package;
        const char* group;
    } cases[] = {
        {"1029", "Navigace", "Mapy"},   {"cs", "Navigace", "Mapy"},     {"cs_CZ", "Navigace", "Mapy"},
        {"cs-CZ", "Navigace", "Mapy"},  {"CS-cz", "Navigace", "Mapy"},  {"1033", "Navigator", "Maps"},
        {"1031", "Navigator", "Maps"},  {"en", "Navigator", "Maps"},    {"", "Navigator", "Maps"},
        {"99999999999999", "Navigator", "Maps"}, {"c", "Navigator", "Maps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        updaterlib::PackageParser parser;
        ASSERT_TRUE(FetchCatalogue(std::string("?platform=wince&lang=") + c.lang, parser));
        const updaterlib::Package* app = Find(parser, "navigator", "1.0");
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->translation, c.package);
        ASSERT_FALSE(parser.GetGroups().empty());
        EXPECT_EQ(parser.GetGroups()[0].translation, c.group);
    }
}

// Ten requests over two paths and different languages cause only one build.
TEST_F(UpdateServerTest, RepeatedRequestsAreAnsweredFromMemoryAndChangesStillShow) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Get("/catalogue?platform=wince&lang=1029"));
        ASSERT_TRUE(Get("/?lang=en"));
    }
    EXPECT_EQ(server_.Builds(), 1);

    // A folder made after the start is watched too: a later change inside it shows.
    repo_.AddMap("2.0", "second edition");
    updaterlib::PackageParser parser;
    ASSERT_TRUE(FetchCatalogue("?platform=wince", parser));
    ASSERT_NE(Find(parser, "map-cz", "2.0"), nullptr);
    // The size follows the new content, and the change causes exactly one further build.
    EXPECT_EQ(Find(parser, "map-cz", "2.0")->size, std::string("second edition").size());
    EXPECT_EQ(server_.Builds(), 2);

    // Editing a file inside the folder created after start must also show in the catalogue's
    // package size.
    WriteFile(repo_ / "maps/cz/2.0/cz.map", "second edition, mended");
    updaterlib::PackageParser again;
    ASSERT_TRUE(FetchCatalogue("?platform=wince", again));
    ASSERT_NE(Find(again, "map-cz", "2.0"), nullptr);
    EXPECT_EQ(Find(again, "map-cz", "2.0")->size, std::string("second edition, mended").size());
}

TEST(UpdateServerSignature, SignatureCoversExactlyTheBytesAnsweredForTheSameQuery) {
    RepositoryFixture repo;
    std::string error;
    // A fresh key for each run; its Base64 public key is decoded the same way the updater decodes
    // it, for verification.
    std::shared_ptr<const SigningKey> key = SigningKey::Generate(error);
    ASSERT_TRUE(key) << error;
    std::string publicKey;
    ASSERT_TRUE(updaterlib::SynchronizationSignature::DecodePublicKey(key->PublicKeyBase64(),
                                                                      publicKey, error));
    UpdateServer server(repo.Root());
    server.SetSigningKey(key);
    ASSERT_TRUE(server.Start("127.0.0.1", 0)) << server.Error();
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(30, 0);

    const char* queries[] = {"/catalogue?platform=wince&lang=1029", "/catalogue?lang=en",
                             "/?platform=linux&lang=cs_CZ", "/catalogue?platform=palmos"};
    std::vector<std::string> bodies;
    for (const std::string target : queries) {
        SCOPED_TRACE(target);
        // Inserts ".sig" before the query. For example, "/catalogue?lang=en" becomes
        // "/catalogue.sig?lang=en" and "/?platform=linux&lang=cs_CZ" becomes
        // "/.sig?platform=linux&lang=cs_CZ".
        const auto question = target.find('?');
        const std::string signatureTarget =
            target.substr(0, question) + ".sig" + target.substr(question);
        auto catalogue = client.Get(target);
        auto signature = client.Get(signatureTarget);
        ASSERT_TRUE(catalogue && signature);
        EXPECT_EQ(signature->status, 200);
        // The signature answer is 64 bytes long.
        EXPECT_EQ(signature->body.size(), 64u);
        EXPECT_TRUE(updaterlib::SynchronizationSignature::Verify(publicKey, catalogue->body,
                                                                 signature->body));
        bodies.push_back(catalogue->body);
    }
    // Each signature belongs to its own answer only.
    auto czech = client.Get("/catalogue.sig?platform=wince&lang=1029");
    ASSERT_TRUE(czech);
    // bodies[1] is the answer to "/catalogue?lang=en", so the Czech query's signature must not
    // verify it.
    EXPECT_FALSE(updaterlib::SynchronizationSignature::Verify(publicKey, bodies[1], czech->body));

    // A server given no signing key answers the signature path with 404.
    UpdateServer unsigned_(repo.Root());
    ASSERT_TRUE(unsigned_.Start("127.0.0.1", 0)) << unsigned_.Error();
    httplib::Client plain("127.0.0.1", unsigned_.Port());
    auto missing = plain.Get("/catalogue.sig?lang=cs");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace update_server

namespace update_server {
namespace {

TEST(UpdateServerWatch, RepositoryGivenThroughASymbolicLinkIsWatchedAtItsTarget) {
    RepositoryFixture repo;
    TestTempFolder links;
    const std::string link = links / "current";
    // The server is given the link, not the folder it points to.
    std::filesystem::create_directory_symlink(repo.Root(), link);
    UpdateServer server(link);
    ASSERT_TRUE(server.Start("127.0.0.1", 0)) << server.Error();
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(30, 0);
    auto before = client.Get("/?platform=wince");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->body.find("<group name=\"asia\""), std::string::npos);
    // A change at the root itself, not in a folder below it.
    WriteFile(repo / "repository.ini", ReadFile(repo / "repository.ini") + "[group asia]\ntype = map\n");
    auto after = client.Get("/?platform=wince");
    ASSERT_TRUE(after);
    EXPECT_NE(after->body.find("<group name=\"asia\""), std::string::npos);
}

}  // namespace
}  // namespace update_server
