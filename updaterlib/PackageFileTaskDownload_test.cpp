// Downloads over a network that misbehaves: cut bodies, empty replies, refused connections,
// and downloads that go on from the bytes an interrupted attempt left.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "quorvalib/network/http/testing/TestHttpServer.h"
#include "updaterlib/PackageTransactionTestSupport_test.h"

namespace updaterlib::testing {
namespace {

using quorvalib::network::http::testing::FlakyHttpServer;
using quorvalib::network::http::testing::FlakyResponse;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a missing
// "~" copy fails the comparisons below rather than throwing.
std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream truncates any earlier content and flushes when the statement ends, so the
// file is complete before the next line runs.
void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// 0 when the request asked for everything.
uint64_t RangeStart(const std::string& range) {
    // Parses the start of an open range, for example "bytes=2000-" gives 2000. An empty header
    // makes sscanf match nothing, so it gives 0.
    unsigned long long start = 0;
    return std::sscanf(range.c_str(), "bytes=%llu-", &start) == 1 ? start : 0;
}

// Deterministic content whose letters shift every 251 bytes as well as cycling every 26. Bytes
// written at the wrong offset then differ from the expected body. For example, i=0 gives 'a', i=1
// gives 'h' and i=251 gives 'q'.
std::string Pattern(size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// The transaction bench plus a scriptable server. SetUp stops the test at once when the server is
// not listening, because every case here depends on it.
class FlakyDownloads : public TransactionBench {
protected:
    void SetUp() override {
        TransactionBench::SetUp();
        ASSERT_TRUE(flaky.Running());
    }

    // One package with one file served by the flaky server at /f/<path>, or at `url`.
    Package AddPackage(const std::string& name, const std::string& content,
                       const std::string& url = {}) {
        PackageFile file = File(name + ".bin", content);
        // Without an explicit url the file is fetched from the flaky server at /f/<name>.bin, the
        // path each test scripts with Serve.
        file.source_path = url.empty() ? flaky.Url("/f/" + name + ".bin") : url;
        Package package(name, "1.0", kTypeMap, false);
        package.files = {file};
        package.size = static_cast<uint32_t>(content.size());
        // The package must be in the database before Run, which prepares packages by id.
        AddToDatabase({&package});
        return package;
    }

    // The Range headers of all requests so far, in order. Tests that loop over cases slice off
    // those of earlier rounds.
    std::vector<std::string> Ranges() {
        std::vector<std::string> ranges;
        for (const auto& request : flaky.Requests()) ranges.push_back(request.range);
        return ranges;
    }

    FlakyHttpServer flaky;
};

TEST_F(FlakyDownloads, BodyCutByAResetIsContinuedFromTheBytesKept) {
    const std::string body = Pattern(400000);
    // 240000 of the 400000 bytes arrive before the reset.
    const size_t cutAt = body.size() * 6 / 10;
    flaky.Serve("/f/map.bin", {FlakyResponse::Reset(body, cutAt), FlakyResponse::Answer(body)});
    const Package package = AddPackage("map", body);

    const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kDone);
    // After prepare the downloaded copy stays under its "~" name, next to where the file will be
    // installed.
    EXPECT_EQ(Content(Path("map.bin~")), body);
    EXPECT_EQ(database->Read(package.id).status, kStatusPrepared);

    const auto requests = flaky.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    // The continuation may start before cutAt when fewer bytes than were sent reached the disk.
    // BodyBytesSent then counts cutAt plus the remainder, e.g. 240000 + 160000 when all were kept.
    const uint64_t kept = RangeStart(requests[1].range);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, cutAt);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
    // Only the rest moved again.
    EXPECT_EQ(flaky.BodyBytesSent(), cutAt + body.size() - kept);
    // Progress went on from the bytes kept, never back to 0.
    uint64_t last = 0;
    // Only download progress is compared. Each value must be at least the previous one, so a
    // continued download reports from the kept bytes instead of restarting at 0.
    for (const ProgressEvent& each : host.Progress()) {
        if (each.kind != ProgressEvent::kDownloading) continue;
        EXPECT_GE(each.done, last);
        last = each.done;
    }
}

// A file behind two redirects is fetched from where they lead; a cut there is continued at
// that final address with its range, not by asking the first address again.
TEST_F(FlakyDownloads, ACutBehindRedirectsGoesOnAtTheFinalAddress) {
    using quorvalib::network::http::testing::TestHttpServer;
    using quorvalib::network::http::testing::TestResponse;
    // A separate server, because this one serves redirects. The first hop is an absolute URL and
    // the second a relative one with status 301. The final address drops the connection after
    // 100000 bytes.
    TestHttpServer web;
    ASSERT_TRUE(web.Running());
    const std::string body = Pattern(300000);
    web.Serve("/f/map.bin", TestResponse::Redirect(web.Url("/hop/map.bin")));
    web.Serve("/hop/map.bin", TestResponse::Redirect("/final/map.bin", 301));
    web.Serve("/final/map.bin", {TestResponse::Drop(body, 100000), TestResponse::Body(body)});
    const Package package = AddPackage("map", body, web.Url("/f/map.bin"));

    const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kDone);
    EXPECT_EQ(Content(Path("map.bin~")), body);
    EXPECT_EQ(web.RequestCount("/f/map.bin"), 1u);
    std::vector<std::string> finalRanges;
    for (const auto& request : web.Requests()) {
        if (request.path == "/final/map.bin") finalRanges.push_back(request.range);
    }
    // All 100000 dropped bytes were kept, and the continuation asks the final address, never /f
    // again.
    EXPECT_EQ(finalRanges, (std::vector<std::string>{"", "bytes=100000-"}));
}

// Each round simulates an earlier run that left a partial "~" file and the file in mode 2. The
// script and the ranges expected show how each answer to the resumed request is treated.
TEST_F(FlakyDownloads, AnInterruptedDownloadOfAnEarlierRunGoesOnByItsAnswer) {
    const std::string body = Pattern(5000);
    struct Case {
        const char* name;
        std::string kept;  // the "~" file an earlier run left, with the file in mode 2
        std::vector<FlakyResponse> script;
        std::vector<std::string> ranges;
        uint32_t retryMs;
    };
    const std::string stale = std::string(3000, 'x');
    const Case cases[] = {
        {"206 from the bytes kept is appended", body.substr(0, 2000),
         {FlakyResponse::Answer(body)}, {"bytes=2000-"}, kShortRetryMs},
        {"200 rewrites the file, longer old bytes cut off", body.substr(0, 1000) + std::string(6000, 'y'),
         {FlakyResponse::IgnoringRange(body)}, {"bytes=7000-"}, kShortRetryMs},
        {"416 deletes the bytes kept and downloads again at once", body + "tail",
         {FlakyResponse::Answer(body)}, {"bytes=5004-", ""}, 600000},
        {"206 from elsewhere deletes the bytes kept", body.substr(0, 2000),
         {FlakyResponse::WrongRange(body, 5), FlakyResponse::Answer(body)}, {"bytes=2000-", ""},
         kShortRetryMs},
        {"a resumed file failing its digest is downloaded whole", stale,
         {FlakyResponse::Answer(body)}, {"bytes=3000-", ""}, kShortRetryMs},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flaky.Serve("/f/r" + std::to_string(round) + ".bin", c.script);
        const Package package = AddPackage("r" + std::to_string(round), body);
        const size_t before = flaky.Requests().size();
        // Safe for all rows only because each round ends by deleting every file row.
        ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=2"));
        ASSERT_EQ(database->SetPackageStatus(package.id, kStatusPreparing), 0);
        Write(Path("r" + std::to_string(round) + ".bin~"), c.kept);

        const Outcome outcome =
            Run(PackageTransaction::kPrepare, Order({{package.id, 4}}), c.retryMs);
        EXPECT_EQ(outcome.result, TransactionStatusEvent::kDone);
        EXPECT_EQ(Content(Path("r" + std::to_string(round) + ".bin~")), body);
        const auto ranges = Ranges();
        EXPECT_EQ(std::vector<std::string>(ranges.begin() + before, ranges.end()), c.ranges);
        ASSERT_TRUE(database->Execute("DELETE FROM tov_package_files"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_grouped_packages"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_packages"));
        ++round;
    }
}

TEST_F(FlakyDownloads, OutcomesWithoutAStatusAreRetriedAndARealServerErrorIsNot) {
    int closedPort;
    {
        FlakyHttpServer closed;
        closedPort = std::stoi(closed.Url("").substr(std::string("http://127.0.0.1:").size()));
    }
    const std::string body = "content";
    struct Case {
        const char* name;
        std::vector<FlakyResponse> script;
        bool refused;
        int32_t result;
        TaskError error;
        size_t requests;
    };
    // 451 + 52 (empty reply) = 503 and 451 + 7 (refused) = 458: neither is a server's answer,
    // and the error's category says so.
    const Case cases[] = {
        {"empty reply, then the file", {FlakyResponse::Empty(), FlakyResponse::Answer(body)},
         false, 0, {}, 2},
        {"empty reply twice", {FlakyResponse::Empty()}, false, 1,
         TaskError::Make(TaskError::kNoAnswer, 503), 2},
        {"refused connection twice", {}, true, 1, TaskError::Make(TaskError::kNoAnswer, 458), 0},
        {"a real 503 fails at once", {FlakyResponse::Answer("busy", 503)}, false, 1,
         TaskError::Make(TaskError::kHttp, 503), 1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "n" + std::to_string(round++);
        if (!c.refused) flaky.Serve("/f/" + name + ".bin", c.script);
        Package package = AddPackage(name, body);
        if (c.refused) {
            // The address is changed in the database and the package re-read, so the transaction
            // requests the closed port. The flaky server then sees no request.
            ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET source_path='http://127.0.0.1:" +
                                          std::to_string(closedPort) + "/f'"));
            package = database->Read(package.id);
        }
        const size_t before = flaky.Requests().size();
        const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.error, c.error);
        // Counts only this case's requests. An empty reply is tried twice, while a real 503 is not
        // tried again.
        EXPECT_EQ(flaky.Requests().size() - before, c.requests);
        // Emptying the tables keeps each round to its own package and file.
        ASSERT_TRUE(database->Execute("DELETE FROM tov_package_files"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_grouped_packages"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_packages"));
    }
}

TEST_F(FlakyDownloads, ADownloadWhoseStartFailedIsStartedAgainNotChecked) {
    // A plain file where the download's folder belongs: every start fails.
    Write(Path("maps"), "in the way");
    PackageFile file = File("m.bin", "content", "maps");
    file.source_path = flaky.Url("/f/m.bin");
    Package package("m", "1.0", kTypeMap, false);
    package.files = {file};
    package.size = 7;
    AddToDatabase({&package});

    const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    // The start's own failure, a second time: never a check of a file that was not downloaded.
    EXPECT_EQ(outcome.error, TaskError::Make(TaskError::kSystem, EEXIST));
    EXPECT_FALSE(log.HasPrefix(1, "MD5Sum of m.bin failed"));
    // Both attempts failed before any request was sent.
    EXPECT_TRUE(flaky.Requests().empty());
}

}  // namespace
}  // namespace updaterlib::testing
