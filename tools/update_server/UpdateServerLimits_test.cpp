// Clients that hold connections, trickle their headers or send too much: the server keeps
// answering the others, and refuses oversized requests with the right status.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tools/update_server/RawHttp_test.h"
#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/UpdateServer.h"

namespace update_server {
namespace {

using testing::RawConnection;
using testing::RawExchange;
using testing::RepositoryFixture;

class UpdateServerLimitsTest : public ::testing::Test {
protected:
    void Start(const HttpLimits& limits) {
        server_.SetLimits(limits);
        ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
    }

    // True when the server closed the connection without an answer within the bound.
    static bool ClosedByServer(RawConnection& connection) {
        if (!connection.ReadToEnd().empty()) return false;
        char byte = 0;
        const ssize_t n = ::recv(connection.Fd(), &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    RepositoryFixture repo_;
    UpdateServer server_{repo_.Root()};
};

TEST_F(UpdateServerLimitsTest, OversizedHeaderBlocksAndBodiesAreRefused) {
    Start(HttpLimits{});
    const std::string line(1000, 'v');
    std::string headers60k, headers70k, headers200k;
    for (int i = 0; i < 60; ++i) headers60k += "X-Filler-" + std::to_string(i) + ": " + line + "\r\n";
    for (int i = 0; i < 70; ++i) headers70k += "X-Filler-" + std::to_string(i) + ": " + line + "\r\n";
    for (int i = 0; i < 40000; ++i) headers200k += "a: b\r\n";
    EXPECT_EQ(RawExchange(server_.Port(), "GET", "/", headers60k).status, 200);
    EXPECT_EQ(RawExchange(server_.Port(), "GET", "/", headers70k).status, 431);
    EXPECT_EQ(RawExchange(server_.Port(), "GET", "/", headers200k).status, 431);

    EXPECT_EQ(RawExchange(server_.Port(), "POST", "/", "", std::string(60000, 'x')).status, 200);
    // Refused on its announced length, before any of it is sent.
    RawConnection big(server_.Port());
    ASSERT_TRUE(big.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 419430400\r\n\r\n"));
    EXPECT_EQ(testing::ParseRaw(big.ReadToEnd()).status, 413);
    // A chunked body has no length: it is cut once it grows too large.
    RawConnection chunked(server_.Port());
    ASSERT_TRUE(chunked.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
    for (int i = 0; i < 8 && chunked.Send(chunk); ++i) {
    }
    const auto answer = testing::ParseRaw(chunked.ReadToEnd());
    EXPECT_NE(answer.status, 200);
}

TEST_F(UpdateServerLimitsTest, TricklingAndIdleClientsDoNotStarveTheOthers) {
    HttpLimits limits;
    limits.threads = 2;
    limits.headerTimeout = std::chrono::seconds(1);
    limits.maxPerAddress = 0;
    Start(limits);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 300; ++i) {
        held.push_back(std::make_unique<RawConnection>(server_.Port()));
        ASSERT_TRUE(held.back()->Open());
        if (i % 3 == 0) held.back()->Send("GET / HTTP/1.1\r\nHo");  // a header block begun
    }
    for (int i = 0; i < 5; ++i) {
        const auto answer = RawExchange(server_.Port(), "GET", "/?platform=wince");
        EXPECT_EQ(answer.status, 200);
    }
    // A client that keeps sending a byte now and then is still cut at the header deadline.
    RawConnection trickler(server_.Port());
    ASSERT_TRUE(trickler.Send("GET / HTTP/1.1\r\n"));
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() - started < testing::kRawTimeout) {
        cut = !trickler.Send("X");
        pollfd p{trickler.Fd(), POLLIN, 0};
        cut = cut || (::poll(&p, 1, 200) > 0 && ClosedByServer(trickler));
    }
    EXPECT_TRUE(cut);
    EXPECT_GE(server_.Expired(), 1u);
}

TEST_F(UpdateServerLimitsTest, ConnectionsPerAddressAreLimited) {
    HttpLimits limits;
    limits.maxPerAddress = 4;
    Start(limits);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        // Answered and kept open, so each is surely counted before the fifth arrives.
        held.push_back(std::make_unique<RawConnection>(server_.Port()));
        ASSERT_TRUE(held.back()->Send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"));
        char buffer[512];
        pollfd p{held.back()->Fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        ASSERT_GT(::recv(held.back()->Fd(), buffer, sizeof buffer, 0), 0);
    }
    // The fifth from the same address is closed without an answer; another address is served.
    RawConnection fifth(server_.Port());
    fifth.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(ClosedByServer(fifth));
    RawConnection other(server_.Port(), "127.0.0.2");
    ASSERT_TRUE(other.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(testing::ParseRaw(other.ReadToEnd()).status, 200);
    // Once one is given back (the server sees it soon after), the address is served again.
    held.front()->Close();
    bool served = false;
    const auto started = std::chrono::steady_clock::now();
    while (!served && std::chrono::steady_clock::now() - started < testing::kRawTimeout) {
        served = RawExchange(server_.Port(), "GET", "/").status == 200;
    }
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace update_server

namespace update_server {
namespace {

TEST_F(UpdateServerLimitsTest, AStopRequestedInsideAnAnswerRefusesNewClientsAndEndsIdleOnes) {
    Start(HttpLimits{});
    RawConnection idle(server_.Port());
    ASSERT_TRUE(idle.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"));
    pollfd p{idle.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    char buffer[4096];
    ASSERT_GT(::recv(idle.Fd(), buffer, sizeof buffer, 0), 0);
    server_.SetFileRequestObserver([this](const std::string&) { server_.RequestStop(); });
    const auto answer = RawExchange(server_.Port(), "GET", "/files/maps/cz/1.0/cz.map");
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(RawConnection(server_.Port()).Open());
    EXPECT_TRUE(ClosedByServer(idle));
}

}  // namespace
}  // namespace update_server
