// Requests a hostile client chooses: nothing it sends picks the addresses the catalogue names or
// appears unescaped in a signed document.

#include <gtest/gtest.h>

#include <vector>

#include "tools/update_server/RawHttp_test.h"
#include "tools/update_server/SignedServer_test.h"
#include "tools/update_server/XmlCheck_test.h"

namespace update_server {
namespace {

using testing::RawExchange;
using testing::XmlProblem;

// The fixture's server signs, which is why signature paths answer with 64-byte bodies below.
class UpdateServerHostileTest : public testing::SignedServerTest {
protected:
    // Written by hand so any Host value, even empty or holding quotes and brackets, reaches the
    // server unchanged; Connection: close lets ReadToEnd stop at the answer's end.
    testing::RawResponse Catalogue(const std::string& target, const std::string& host) {
        testing::RawConnection connection(server_.Port());
        connection.Send("GET " + target + " HTTP/1.1\r\nHost: " + host +
                        "\r\nConnection: close\r\n\r\n");
        return testing::ParseRaw(connection.ReadToEnd());
    }
};

TEST_F(UpdateServerHostileTest, FileAddressesComeFromThePublisherNeverFromTheHostHeader) {
    struct Setup {
        std::string configured;
        std::string expected;  // "": the bound address
    };
    // Runs once with no configured address, so file addresses use BaseUrl, and once with a
    // trailing slash that SetPublicUrl must strip.
    for (const Setup& setup : {Setup{"", ""}, Setup{"https://mirror.example/tov/", "https://mirror.example/tov"}}) {
        server_.SetPublicUrl(setup.configured);
        ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
        const std::string prefix =
            (setup.expected.empty() ? server_.BaseUrl() : setup.expected) + "/files/";
        // Includes another loopback port and an IPv6 form, so a server that echoed the Host header
        // into file addresses would fail the checks below.
        for (const std::string host : {"evil.example", "evil.example:8080", "127.0.0.1:1",
                                       "[::1]:99", "a\"b<c>", ""}) {
            SCOPED_TRACE(setup.configured + " Host: " + host);
            const auto answer = Catalogue("/?platform=wince", host);
            ASSERT_EQ(answer.status, 200);
            EXPECT_NE(answer.body.find("<url>" + prefix + "maps/cz/1.0/cz.map</url>"),
                      std::string::npos);
            EXPECT_EQ(answer.body.find("evil"), std::string::npos);
            EXPECT_EQ(answer.body.find("127.0.0.1:1/"), std::string::npos);
        }
        server_.Stop();
    }
}

TEST_F(UpdateServerHostileTest, UnsupportedPlatformTextNamesOnlyAPlainPlatform) {
    ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
    // shown is what an echoed platform would look like in the body, escaped where XML needs it, so
    // finding it exactly when named is true proves only plain names are repeated.
    const struct {
        const char* query;
        bool named;
        const char* shown;
    } cases[] = {
        {"palmos", true, "palmos"},
        {"%FF", false, "\xff"},
        {"%ED%A0%80", false, "\xed\xa0\x80"},
        {"%3C%2Fupdates%3E", false, "/updates&gt;"},
        {"a%27b", false, "a'b"},
        {"x%0D%0AContent-Length:%200", false, "Content-Length"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        for (const std::string path : {"/?platform=", "/catalogue.sig?platform="}) {
            const auto answer = RawExchange(server_.Port(), "GET", path + c.query);
            ASSERT_EQ(answer.status, 200);
            if (path.find(".sig") != std::string::npos) {
                // Only the length is checked: the error document must be signed as well.
                EXPECT_EQ(answer.body.size(), 64u);
                continue;
            }
            EXPECT_EQ(XmlProblem(answer.body), "") << answer.body;
            EXPECT_NE(answer.body.find("<error code=\"1\""), std::string::npos);
            EXPECT_EQ(answer.body.find(c.shown) != std::string::npos, c.named) << answer.body;
        }
    }
}

TEST_F(UpdateServerHostileTest, AnyLanguageAnswersOneOfTheRepositoryDocuments) {
    ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
    const std::string english = RawExchange(server_.Port(), "GET", "/?lang=en").body;
    const std::string czech = RawExchange(server_.Port(), "GET", "/?lang=cs").body;
    ASSERT_NE(english, czech);
    // Invalid bytes, an unknown tag, markup, an embedded NUL or newline and a locale string each
    // must fall back to one of the two repository documents, byte for byte.
    for (const std::string lang : {"%FF", "zz", "%3Cx%3E", "1029%00", "cs%0A", "cs_CZ.UTF-8"}) {
        SCOPED_TRACE(lang);
        const std::string body = RawExchange(server_.Port(), "GET", "/?lang=" + lang).body;
        EXPECT_TRUE(body == english || body == czech) << body;
    }
}

}  // namespace
}  // namespace update_server
