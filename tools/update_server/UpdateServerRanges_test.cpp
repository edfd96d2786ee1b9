// Ranges from a hostile client: the documents are answered whole or as a correct part, never
// with a byte outside them, and no request keeps a worker after its client left.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tools/update_server/RawHttp_test.h"
#include "tools/update_server/SignedServer_test.h"

namespace update_server {
namespace {

using testing::RawExchange;
using testing::RepositoryFixture;

// Fixture that starts the signing test server on a loopback port chosen by the system (port 0).
// The base SetUp runs first so that server_ and its repository exist before Start is called.
class UpdateServerRangesTest : public testing::SignedServerTest {
protected:
    void SetUp() override {
        SignedServerTest::SetUp();
        ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
    }
};

// A part is only right when it is exactly the bytes its Content-Range names.
void ExpectWholeOrCorrectPart(const testing::RawResponse& answer, const std::string& whole) {
    // A 200 must carry the whole document byte for byte; only a 206 is checked against its
    // Content-Range.
    if (answer.status == 200) {
        EXPECT_EQ(answer.body, whole);
        return;
    }
    ASSERT_EQ(answer.status, 206);
    unsigned long long first = 0, last = 0, size = 0;
    // All three numbers must parse, so a missing or differently shaped header fails here. Example:
    // "bytes 20-28/29" for the 29-byte map gives first 20, last 28 and size 29, so the body must
    // equal whole.substr(20, 9).
    ASSERT_EQ(std::sscanf(answer.Header("content-range").c_str(), "bytes %llu-%llu/%llu", &first,
                          &last, &size),
              3);
    EXPECT_EQ(size, whole.size());
    // Checked before substr, so a last byte past the end fails the test instead of quietly
    // shortening the expected bytes.
    ASSERT_LT(last, whole.size());
    EXPECT_EQ(answer.body, whole.substr(first, last - first + 1));
}

TEST_F(UpdateServerRangesTest, DocumentsAreNeverReadPastTheirEnd) {
    const std::string targets[] = {"/?platform=wince&lang=cs", "/catalogue.sig?platform=wince",
                                   "/?platform=palmos", "/catalogue.sig?platform=palmos"};
    // A set of 2001 ranges: "bytes=0-" followed by 2000 copies of ",0-".
    std::string many = "bytes=0-";
    for (int i = 0; i < 2000; ++i) many += ",0-";
    // The set reaches past the end, asks for a suffix longer than any document here, leaves the
    // end open, or repeats ranges many times.
    const std::string ranges[] = {"bytes=4000-40000", "bytes=0-99999", "bytes=10-20000",
                                  "bytes=-100000", "bytes=5-", many};
    for (const std::string& target : targets) {
        const auto whole = RawExchange(server_.Port(), "GET", target);
        // The unranged answer is the reference for every ranged answer, and it must be non-empty
        // so the comparisons mean something.
        ASSERT_EQ(whole.status, 200) << target;
        ASSERT_FALSE(whole.body.empty());
        for (const std::string& range : ranges) {
            SCOPED_TRACE(target + " " + range.substr(0, 40));
            const auto answer =
                RawExchange(server_.Port(), "GET", target, "Range: " + range + "\r\n");
            // A status of 0 is rejected outright; a 416 refusal is accepted without checking its
            // body.
            ASSERT_NE(answer.status, 0);
            if (answer.status == 416) continue;
            ExpectWholeOrCorrectPart(answer, whole.body);
            // This size bound applies to both the 200 and the 206 answers.
            EXPECT_LE(answer.body.size(), whole.body.size());
        }
    }
}

TEST_F(UpdateServerRangesTest, RangesPastTheEndLeaveNoWorkerBusy) {
    // More abandoned requests than the server has workers; each asks past the document's end.
    std::vector<std::unique_ptr<testing::RawConnection>> abandoned;
    // Each of the 24 connections sends a complete request and is then dropped without its answer
    // being read.
    for (int i = 0; i < 24; ++i) {
        auto connection = std::make_unique<testing::RawConnection>(server_.Port());
        ASSERT_TRUE(connection->Send("GET /?platform=wince HTTP/1.1\r\nHost: x\r\n"
                                     "Range: bytes=0-99999999\r\n\r\n"));
        abandoned.push_back(std::move(connection));
    }
    // Clearing the vector destroys every connection. The four following requests must each get a
    // full catalogue, ending in its closing tag, which the server can only give once those
    // requests have freed its workers.
    abandoned.clear();
    for (int i = 0; i < 4; ++i) {
        const auto answer = RawExchange(server_.Port(), "GET", "/?platform=wince");
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find("</updates>"), std::string::npos);
    }
}

TEST_F(UpdateServerRangesTest, FileRangesAreFewAndExact) {
    const std::string target = "/files/maps/cz/1.0/cz.map";
    // 29 bytes, so the last valid index is 28.
    const std::string map = RepositoryFixture::kMapV1;  // 29 bytes
    const std::string size = std::to_string(map.size());
    // Marks a case where either a 200 with the whole file or a 416 is accepted.
    constexpr int kIgnored = -1;
    std::string many = "bytes=0-0";
    // Builds 200 ranges: "0-0" first, then i % 29 up to 28. For example, i = 1 gives "1-28" and i
    // = 29 gives "0-28". The expected answer is the whole file.
    for (int i = 1; i < 200; ++i) many += "," + std::to_string(i % 29) + "-28";
    const struct {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    } cases[] = {
        {"bytes=0-3,2-7", 206, map.substr(0, 8), "bytes 0-7/" + size},  // overlapping: merged
        {"bytes=0-3,4-7", 206, map.substr(0, 8), "bytes 0-7/" + size},  // adjacent: merged
        {"bytes=0-1,4-5", 200, map, ""},                                // disjoint: whole
        {many, 200, map, ""},
        {"bytes=20-100", 206, map.substr(20), "bytes 20-28/" + size},
        {"bytes=29-40", 416, "", "bytes */" + size},
        {"bytes=-0", 416, "", "bytes */" + size},
        // Not a valid range set: ignored, or refused before it reaches the file.
        {"bytes=5-2", kIgnored, map, ""},
        {"bytes=18446744073709551616-", kIgnored, map, ""},
        {"pages=1-2", kIgnored, map, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 40));
        const auto answer =
            RawExchange(server_.Port(), "GET", target, "Range: " + c.range + "\r\n");
        // For ignored cases a 416 ends the checks; any other answer must then be a 200.
        if (c.status == kIgnored && answer.status == 416) continue;
        EXPECT_EQ(answer.status, c.status == kIgnored ? 200 : c.status);
        // The body of a 416 answer is not compared.
        if (c.status != 416) {
            EXPECT_EQ(answer.body, c.body);
        }
        // An empty expected value requires an empty header value, as in every 200 case.
        EXPECT_EQ(answer.Header("content-range"), c.contentRange);
    }
}

}  // namespace
}  // namespace update_server
