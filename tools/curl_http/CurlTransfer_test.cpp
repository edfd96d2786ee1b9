/*
 * Tests CurlTransfer against local test servers: each test serves fixed answers, runs a transfer
 * through Fetch or CancelWhen, and checks the outcome's code, flags and fault, and what reached
 * the stream. Fetch fills a string stream with the kept bytes first and sets the range start to
 * their length, so a resumed request and its stream agree. It also collects every progress report.
 * CancelWhen runs Perform on a second thread and raises the cancel flag only after a readiness
 * signal, so the cancel falls inside the transfer. The servers record their requests, which lets
 * tests count redirects and read the Range header sent.
 */
#include "tools/curl_http/CurlTransfer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <sstream>

#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "quorvalib/network/http/testing/TestHttpServer.h"

namespace kestrova_wizard {
namespace {

using quorvalib::network::http::testing::FlakyHttpServer;
using quorvalib::network::http::testing::FlakyResponse;
using quorvalib::network::http::testing::TestHttpServer;
using quorvalib::network::http::testing::TestResponse;

// Upper bound on every wait for the transfer thread or the first progress; a transfer that ignores
// the cancel fails the test after this instead of blocking it.
constexpr auto kHang = std::chrono::seconds(60);

// The outcome extended with what the helpers capture: the stream's final text, kept bytes
// included, and each position handed to the progress callback, in call order.
struct Outcome : quorvalib::network::http::HttpOutcome {
    std::string body;
    std::vector<uint64_t> progress;
};

// `kept` is what an earlier attempt left: the request then asks for the rest.
Outcome Fetch(const std::string& url, TransferOptions options = {}, const std::string& kept = {},
              uint64_t limit = 0,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    Outcome outcome;
    std::ostringstream body;
    // The kept bytes go in before the transfer, so the stream stands at byte kept.size(): with
    // "0123456789" kept it is at 10, where a 206 from byte 10 is appended.
    body << kept;
    std::atomic<bool> cancelled{false};
    CurlTransfer transfer(url, body, cancelled,
                          [&](uint64_t position) { outcome.progress.push_back(position); }, options);
    // The range start is the kept length, so the request asks only for what an earlier attempt did
    // not leave.
    transfer.SetRangeStart(kept.size());
    transfer.SetBodyLimit(limit);
    transfer.SetDeadline(deadline);
    // Assigns only the HttpOutcome part, leaving the progress positions that the callback gathered
    // during Perform.
    static_cast<quorvalib::network::http::HttpOutcome&>(outcome) = transfer.Perform();
    outcome.body = body.str();
    return outcome;
}

// Parameters keep their order and duplicates, an empty value still gets its "=", and no parameters
// leaves the URL without a "?".
TEST(BuildRequestUrl, EncodesNamesAndValuesInOrder) {
    EXPECT_EQ(BuildRequestUrl("http://h/c", {}), "http://h/c");
    EXPECT_EQ(BuildRequestUrl("http://h/c", {{"a", "1"}, {"b", "x y"}, {"a", ""}}),
              "http://h/c?a=1&b=x%20y&a=");
    // Reserved characters such as &, = and / are encoded, each byte above 0x7F becomes its own
    // %XX, and ~ - . _ are kept as they are.
    EXPECT_EQ(BuildRequestUrl("u", {{"q&r", "1=2/\xC5\xA1~-._"}}), "u?q%26r=1%3D2%2F%C5%A1~-._");
}

// Each case pairs a status with the body written: the body of a non-2xx status still reaches the
// stream, while an HTML 404 page and a path the server does not serve both give 404 with nothing
// written.
TEST(CurlTransfer, AnswersAndTheirCodes) {
    TestHttpServer server;
    ASSERT_TRUE(server.Running());
    server.Serve("/ok", TestResponse::Body("catalogue"));
    server.Serve("/busy", TestResponse::Body("try later", 503));
    server.Serve("/html", TestResponse::Html404());
    server.Serve("/cut", TestResponse::Drop(std::string(100000, 'x'), 1000));

    const struct {
        const char* path;
        int code;
        const char* body;
    } cases[] = {
        {"/ok", 200, "catalogue"},
        {"/busy", 503, "try later"},  // the body of any status is kept
        {"/html", 404, ""},           // an HTML error page is not content
        {"/missing", 404, ""},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Fetch(server.Url(c.path));
        EXPECT_EQ(outcome.code, c.code) << c.path;
        EXPECT_EQ(outcome.body, c.body) << c.path;
    }
    // A body cut off after "200 OK" keeps its status and is known as cut.
    const Outcome cut = Fetch(server.Url("/cut"));
    EXPECT_EQ(cut.code, 200);
    EXPECT_TRUE(cut.statusReceived);
    EXPECT_FALSE(cut.bodyComplete);
    // bodyBytes counts what this transfer wrote, so with nothing kept beforehand it equals the
    // stream's length.
    EXPECT_EQ(cut.bodyBytes, cut.body.size());
    // The control case: a complete answer does report bodyComplete, so the false above comes from
    // the cut.
    EXPECT_EQ(Fetch(server.Url("/ok")).bodyComplete, true);
}

// A 300000-byte body arrives in several chunks; the first report comes with the first chunk, so it
// is above 0, and no report exceeds the body's size.
TEST(CurlTransfer, ReportsProgressWithTheFirstChunk) {
    TestHttpServer server;
    const std::string body(300000, 'p');
    server.Serve("/big", TestResponse::Body(body));
    const Outcome outcome = Fetch(server.Url("/big"));
    EXPECT_EQ(outcome.code, 200);
    EXPECT_EQ(outcome.body.size(), body.size());
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_GT(outcome.progress.front(), 0u);
    EXPECT_LE(outcome.progress.back(), body.size());
}

// The server is destroyed at the end of this scope, so its port no longer listens and the connect
// fails before any status.
TEST(CurlTransfer, UnreachablePortIsNoAnswerPlusCurlCode) {
    int port;
    {
        TestHttpServer closed;
        port = closed.Port();
    }
    const Outcome outcome = Fetch("http://127.0.0.1:" + std::to_string(port) + "/x");
    // The code is kNoAnswer plus libcurl's connect error, which keeps a refused connection apart
    // from other failures that bring no status.
    EXPECT_EQ(outcome.code, transfer_code::kNoAnswer + CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(outcome.statusReceived);
}

TEST(CurlTransfer, StatusWinsOverAConnectionResetAndAnEmptyReplyHasNoStatus) {
    FlakyHttpServer server;
    ASSERT_TRUE(server.Running());
    const std::string body(200000, 'r');
    // The check below allows at most 120000 body bytes of this answer to arrive before the
    // connection breaks.
    server.Serve("/reset", FlakyResponse::Reset(body, 120000));
    server.Serve("/empty", FlakyResponse::Empty());

    const Outcome reset = Fetch(server.Url("/reset"));
    EXPECT_EQ(reset.code, 200);
    EXPECT_TRUE(reset.statusReceived);
    EXPECT_FALSE(reset.bodyComplete);
    EXPECT_LE(reset.body.size(), 120000u);
    // What arrived is a prefix of the served body: chunks are written in order, none dropped or
    // repeated before the break.
    EXPECT_EQ(reset.body, body.substr(0, reset.body.size()));

    // 451 + 52 lands in the 5xx range: only the flag says that no server answered.
    const Outcome empty = Fetch(server.Url("/empty"));
    EXPECT_EQ(empty.code, transfer_code::kNoAnswer + CURLE_GOT_NOTHING);
    EXPECT_FALSE(empty.statusReceived);
}

// Each Fetch keeps bytes first, so the range starts are the kept lengths: 10, 14, 10 and 5.
TEST(CurlTransfer, RangeAnswersAreAppendedRewrittenOrRefused) {
    FlakyHttpServer server;
    const std::string body = "0123456789abcdefghij";
    // Fourteen bytes, so the 200 below must overwrite them from byte 0 rather than append after
    // them.
    const std::string stale = "0123456789XXXX";  // what an earlier attempt left, wrong past 10
    server.Serve("/part", FlakyResponse::Answer(body));
    server.Serve("/whole", FlakyResponse::IgnoringRange(body));
    server.Serve("/elsewhere", FlakyResponse::WrongRange(body, 3));
    server.Serve("/past", FlakyResponse::Answer("0123"));

    // With 10 bytes kept and a 206 from byte 10, the 10 new bytes are appended: bodyStart 10,
    // bodyBytes 10, and the stream holds all 20.
    const Outcome part = Fetch(server.Url("/part"), {}, body.substr(0, 10));
    EXPECT_EQ(part.code, 206);
    EXPECT_TRUE(part.bodyComplete);
    EXPECT_EQ(part.body, body);
    EXPECT_EQ(part.bodyStart, 10u);
    EXPECT_EQ(part.bodyBytes, 10u);
    ASSERT_FALSE(part.progress.empty());
    EXPECT_EQ(part.progress.back(), body.size());  // the kept bytes count as downloaded

    // A 200 is the whole resource again, from byte 0; the caller cuts what lies beyond.
    const Outcome whole = Fetch(server.Url("/whole"), {}, stale);
    EXPECT_EQ(whole.code, 200);
    EXPECT_TRUE(whole.bodyComplete);
    // The 14 stale bytes are overwritten from byte 0 by the 20-byte body, so the stream ends up
    // exactly the resource.
    EXPECT_EQ(whole.body, body);
    EXPECT_EQ(whole.bodyStart, 0u);

    // The 206 starts 3 bytes off, at 13 instead of the 10 asked for, so bodyStart reports 13,
    // nothing is written and the body is not complete.
    const Outcome elsewhere = Fetch(server.Url("/elsewhere"), {}, body.substr(0, 10));
    EXPECT_EQ(elsewhere.code, 206);
    EXPECT_FALSE(elsewhere.bodyComplete);
    EXPECT_EQ(elsewhere.bodyStart, 13u);
    EXPECT_EQ(elsewhere.body, body.substr(0, 10));  // nothing of it written

    // Asking from byte 5 of a 4-byte resource gives 416, and the body of that status is not
    // written, so the 5 kept bytes stay as they were.
    const Outcome past = Fetch(server.Url("/past"), {}, "01234");
    EXPECT_EQ(past.code, 416);
    EXPECT_EQ(past.body, "01234");

    // The server saw the four requests in the order made; the first and last carry the Range built
    // from the kept lengths 10 and 5.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].range, "bytes=10-");
    EXPECT_EQ(requests[3].range, "bytes=5-");
}

// A stream already in a failed state fails the first write, and the transfer ends with kNoAnswer
// alone, no libcurl code added; the progress callback is null here.
TEST(CurlTransfer, FailedStreamEndsWithNoAnswer) {
    TestHttpServer server;
    server.Serve("/ok", TestResponse::Body("catalogue"));
    std::ostringstream body;
    body.setstate(std::ios::failbit);
    std::atomic<bool> cancelled{false};
    EXPECT_EQ(CurlTransfer(server.Url("/ok"), body, cancelled, nullptr).Perform().code,
              transfer_code::kNoAnswer);
}

// Runs a transfer on its own thread and cancels it once `ready` says so.
int CancelWhen(const std::string& url, const std::function<void()>& ready) {
    std::ostringstream body;
    std::atomic<bool> cancelled{false};
    // Fulfilled on the first progress report only: setting a promise's value twice throws, hence
    // the signalled flag.
    std::promise<void> firstProgress;
    bool signalled = false;
    CurlTransfer transfer(url, body, cancelled, [&](uint64_t) {
        if (!signalled) {
            signalled = true;
            firstProgress.set_value();
        }
    });
    // Perform runs on its own thread while this one waits for readiness and then sets the flag the
    // transfer polls.
    auto done = std::async(std::launch::async, [&] { return transfer.Perform().code; });
    // A given ready callback replaces the wait for first progress, for transfers that never
    // receive a body chunk.
    if (ready) ready();
    else EXPECT_EQ(firstProgress.get_future().wait_for(kHang), std::future_status::ready);
    cancelled = true;
    // If Perform never sees the cancel, this wait times out after kHang and the test fails instead
    // of hanging.
    EXPECT_EQ(done.wait_for(kHang), std::future_status::ready) << "the cancel was not seen";
    return done.get();
}

TEST(CurlTransfer, CancelEndsATransferDuringItsBody) {
    TestHttpServer server;
    // A large body sent slowly in small pieces, so the first progress comes long before the end
    // and the cancel lands during the body.
    server.Serve("/slow", TestResponse::Slow(std::string(1 << 20, 's'), 1024, std::chrono::milliseconds(20)));
    EXPECT_EQ(CancelWhen(server.Url("/slow"), nullptr), transfer_code::kCancelled);
}

TEST(CurlTransfer, CancelEndsATransferThatReceivesNothing) {
    TestHttpServer server;
    server.Serve("/stall", TestResponse::Stall());
    // A stalled answer brings no progress, so readiness here is the server having received the
    // request.
    const int code = CancelWhen(server.Url("/stall"), [&] { ASSERT_TRUE(server.WaitForRequests("/stall", 1)); });
    EXPECT_EQ(code, transfer_code::kCancelled);
}

TEST(CurlTransfer, StalledBodyTimesOut) {
    TestHttpServer server;
    server.Serve("/stall", TestResponse::Stall());
    TransferOptions options;
    // One second below the default 10 bytes per second ends the stall quickly instead of after the
    // default 60 seconds.
    options.lowSpeedTimeSeconds = 1;
    // The status came before the body stalled: it is kept, and the body is known as cut.
    const Outcome stalled = Fetch(server.Url("/stall"), options);
    EXPECT_EQ(stalled.code, 200);
    EXPECT_FALSE(stalled.bodyComplete);
}

using Fault = quorvalib::network::http::HttpOutcome::Fault;

// A server that misbehaves on purpose: every misdeed ends the transfer with its own fault,
// never as a connection that did not come up.
TEST(CurlTransfer, AHostileServersMisdeedsEndTheTransferWithTheirOwnFault) {
    FlakyHttpServer server;
    ASSERT_TRUE(server.Running());
    // A terabyte of zeros: only the 64 KiB body limit passed below can end it early.
    server.Serve("/endless", FlakyResponse::Zeros(uint64_t{1} << 40));
    server.Serve("/trickle", FlakyResponse::Trickle(std::string(1000, 't'),
                                                    std::chrono::milliseconds(200)));
    // A reply whose first line is no HTTP status line.
    server.Serve("/garbage", FlakyResponse::Raw("SSH-2.0-OpenSSH\r\nwhatever\r\n\r\n"));
    // Announces 1000 bytes, sends nine and then nothing, so the transfer ends as a stall, not as a
    // reply that is not HTTP.
    server.Serve("/lying", FlakyResponse::Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"
                                              "\r\nonly this"));
    // A negative Content-Length is refused as not HTTP before the single body byte counts.
    server.Serve("/length", FlakyResponse::Raw("HTTP/1.1 200 OK\r\nContent-Length: -7\r\n\r\nx"));
    // A single header line of 400000 bytes ends as not HTTP rather than being read whole.
    server.Serve("/headers", FlakyResponse::Raw("HTTP/1.1 200 OK\r\nX-Pad: " +
                                                std::string(400000, 'h') + "\r\n\r\n"));
    // Redirects to itself for ever, so only maxRedirects ends it, with kRedirectLoop.
    server.Serve("/loop", FlakyResponse::Raw("HTTP/1.1 302 Found\r\nLocation: /loop\r\n"
                                             "Content-Length: 0\r\n\r\n"));
    TransferOptions options;
    // Under 100 bytes per second for one second counts as a stall, so a trickling server is
    // stopped in about a second.
    options.lowSpeedTimeSeconds = 1;
    options.lowSpeedBytesPerSecond = 100;
    const struct {
        const char* path;
        Fault fault;
    } cases[] = {
        {"/endless", Fault::kTooLarge}, {"/trickle", Fault::kStalled},
        {"/garbage", Fault::kNotHttp},  {"/lying", Fault::kStalled},
        {"/headers", Fault::kNotHttp},  {"/loop", Fault::kRedirectLoop},
        {"/length", Fault::kNotHttp},
    };
    for (const auto& c : cases) {
        // The server's running total before each case lets the kTooLarge case measure what this
        // one transfer drew.
        const uint64_t sentBefore = server.BodyBytesSent();
        // Every case runs with a 64 KiB body limit, so no case may leave more than that in the
        // stream.
        const Outcome outcome = Fetch(server.Url(c.path), options, {}, 64 * 1024);
        EXPECT_EQ(outcome.fault, c.fault) << c.path << " code " << outcome.code;
        EXPECT_FALSE(outcome.WholeSuccess()) << c.path;
        EXPECT_LE(outcome.body.size(), 64u * 1024) << c.path;
        if (c.fault == Fault::kTooLarge) {
            // Stopped near the limit, not after the server's terabyte.
            EXPECT_LT(server.BodyBytesSent() - sentBefore, uint64_t{64} << 20);
        }
    }
    // The loop was followed a few times, then given up.
    size_t loops = 0;
    for (const auto& request : server.Requests()) loops += request.path == "/loop";
    // The default maxRedirects of 5 plus the first request gives 6 requests for /loop.
    EXPECT_EQ(loops, static_cast<size_t>(options.maxRedirects) + 1);
}

// A limit of 1000 against 100000 announced bytes ends as kTooLarge, while 100 bytes under a limit
// of exactly 100 is whole success with no fault.
TEST(CurlTransfer, ALengthAnnouncedBeyondTheLimitIsRefusedUnread) {
    FlakyHttpServer server;
    server.Serve("/big", FlakyResponse::Answer(std::string(100000, 'b')));
    server.Serve("/fits", FlakyResponse::Answer(std::string(100, 'f')));
    const Outcome big = Fetch(server.Url("/big"), {}, {}, 1000);
    EXPECT_EQ(big.fault, Fault::kTooLarge);
    EXPECT_LE(big.body.size(), 1000u);
    const Outcome fits = Fetch(server.Url("/fits"), {}, {}, 100);
    EXPECT_TRUE(fits.WholeSuccess());
    EXPECT_EQ(fits.fault, Fault::kNone);
    EXPECT_EQ(fits.body, std::string(100, 'f'));
}

TEST(CurlTransfer, APassedDeadlineEndsAStalledTransfer) {
    TestHttpServer server;
    // With the default low-speed settings this stall would run 60 seconds; the deadline 300 ms
    // ahead is what ends it, named kDeadline.
    server.Serve("/stall", TestResponse::Stall("some"));
    const Outcome late = Fetch(server.Url("/stall"), {}, {}, 0,
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    EXPECT_EQ(late.fault, Fault::kDeadline);
    EXPECT_FALSE(late.WholeSuccess());
}

}  // namespace
}  // namespace kestrova_wizard
