// Catalogue and signature while the repository changes: the client asks for the signature of
// the version it got, so a rebuild between its two requests does not fail it; a rebuild waits
// for the repository to be quiet; files are served as the catalogue in service lists them.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "tools/update_server/RawHttp_test.h"
#include "tools/update_server/SignedServer_test.h"

namespace update_server {
namespace {

namespace fs = std::filesystem;
using testing::RawExchange;
using testing::WriteFile;

class UpdateServerVersionsTest : public testing::SignedServerTest {
protected:
    static std::string Unquoted(const std::string& etag) {
        return etag.size() > 2 ? etag.substr(1, etag.size() - 2) : etag;
    }
};

TEST_F(UpdateServerVersionsTest, TheSignatureOfAnEarlierVersionStaysAvailableAfterARebuild) {
    ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
    const auto first = RawExchange(server_.Port(), "GET", "/?platform=wince&lang=cs");
    const std::string firstVersion = Unquoted(first.Header("etag"));
    ASSERT_EQ(firstVersion.size(), 32u);
    repo_.AddMap("2.0", "second edition");
    const auto second = RawExchange(server_.Port(), "GET", "/?platform=wince&lang=cs");
    ASSERT_NE(second.body, first.body);
    const std::string secondVersion = Unquoted(second.Header("etag"));
    ASSERT_NE(secondVersion, firstVersion);

    const auto signatureOf = [&](const std::string& version) {
        return RawExchange(server_.Port(), "GET",
                           "/catalogue.sig?platform=wince&lang=cs&version=" + version)
            .body;
    };
    EXPECT_TRUE(Verifies(first.body, signatureOf(firstVersion)));
    EXPECT_TRUE(Verifies(second.body, signatureOf(secondVersion)));
    // An unknown version (expired, made up) gets the current document's signature.
    EXPECT_TRUE(Verifies(second.body, signatureOf("0123456789abcdef0123456789abcdef")));
    EXPECT_TRUE(Verifies(second.body, signatureOf("")));
    // Posted as the updater sends its parameters.
    const auto posted = RawExchange(server_.Port(), "POST", "/catalogue.sig",
                                    "Content-Type: application/x-www-form-urlencoded\r\n",
                                    "platform=wince&lang=cs&version=" + firstVersion);
    EXPECT_TRUE(Verifies(first.body, posted.body));
}

TEST_F(UpdateServerVersionsTest, ARebuildWaitsForTheRepositoryToBeQuiet) {
    server_.SetQuietPeriod(std::chrono::hours(1));
    ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
    TestTempFolder outside;
    WriteFile(outside / "secret", "secret outside the repository");
    // A file swapped for a link to a file outside while the catalogue is not yet rebuilt.
    fs::remove(repo_ / "maps/cz/1.0/cz.map");
    fs::create_symlink(outside / "secret", repo_ / "maps/cz/1.0/cz.map");
    repo_.AddMap("2.0", "second edition");
    const auto catalogue = RawExchange(server_.Port(), "GET", "/?platform=wince");
    EXPECT_EQ(catalogue.body.find("version=\"2.0\""), std::string::npos);
    EXPECT_EQ(server_.Builds(), 1);
    const auto file = RawExchange(server_.Port(), "GET", "/files/maps/cz/1.0/cz.map");
    EXPECT_EQ(file.status, 404);
    EXPECT_EQ(file.body.find("secret"), std::string::npos);
}

TEST_F(UpdateServerVersionsTest, ClientsSynchronizingWhileManyFoldersAreCopiedAlwaysVerify) {
    ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
    std::atomic<bool> copying{true};
    std::atomic<int> pairs{0};
    std::atomic<int> mismatches{0};
    std::latch synchronizing(6);
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", server_.Port());
            client.set_read_timeout(30, 0);
            const std::string query = c % 2 ? "?platform=wince&lang=cs" : "?platform=linux";
            bool first = true;
            do {
                auto catalogue = client.Get(("/" + query).c_str());
                if (!catalogue || catalogue->status != 200) {
                    ++mismatches;
                    ++pairs;
                    if (std::exchange(first, false)) synchronizing.count_down();
                    continue;
                }
                const std::string version = Unquoted(catalogue->get_header_value("ETag"));
                auto signature =
                    client.Get(("/catalogue.sig" + query + "&version=" + version).c_str());
                if (!signature || !Verifies(catalogue->body, signature->body)) ++mismatches;
                ++pairs;
                if (std::exchange(first, false)) synchronizing.count_down();
            } while (copying.load());
        });
    }
    synchronizing.wait();  // (a client that failed counts down too: no hang)
    for (int i = 0; i < 100; ++i) {
        const std::string folder = repo_ / ("copied/" + std::to_string(i));
        WriteFile(folder + "/package.ini", "[package]\nname = copied-" + std::to_string(i) +
                                               "\nversion = 1.0\ntype = map\n[file]\npath = c.map\n");
        WriteFile(folder + "/c.map", std::string(1000 + i, 'c'));
    }
    copying = false;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(mismatches.load(), 0) << "of " << pairs.load();
    // The clients may all have stopped before any request saw the copy; this one does.
    const auto last = RawExchange(server_.Port(), "GET", "/");
    EXPECT_NE(last.body.find("copied-99"), std::string::npos);
    EXPECT_GT(server_.Builds(), 1);
}

}  // namespace
}  // namespace update_server
