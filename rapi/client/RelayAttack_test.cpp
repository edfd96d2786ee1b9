// The client library through a machine in the middle that passes the handshake on: it reads
// nothing of the session, cannot reuse what it saw, and cannot slip in requests of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "device/CeTypes.h"
#include "device/testing/DeviceFixture.h"
#include "rapi/client/RapiApi.h"
#include "rapi/client/RapiEntryPoints_test.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/testing/RawDeviceClient.h"
#include "rapi/testing/TovDeviceProcess.h"

namespace {

namespace fs = std::filesystem;

// Connects to an IPv4 "HOST:PORT" and returns the socket, or -1 when the connect fails.
int ConnectTo(const std::string& address) {
    std::string host;
    uint16_t port = 0;
    rapi::ParseAddress(address, host, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &peer.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Passes every byte of one connection on to the server and keeps a copy of what the client
// sent; Inject puts bytes of its own into the stream to the server.
class Relay {
public:
    // Binds to a zeroed port, so the kernel picks a free loopback port, which getsockname reads
    // back for Address(). The thread starts last, after every descriptor it uses is set.
    explicit Relay(std::string server) : server_(std::move(server)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        socklen_t length = sizeof(local);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
        address_ = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
        // Written by the destructor to wake the thread from any poll.
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { _Run(); });
    }
    // Wakes the thread and joins it before closing the descriptors, because until then the thread
    // may still be using them.
    ~Relay() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof(one));
        thread_.join();
        for (const int fd : {listener_, wake_, client_, upstream_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    const std::string& Address() const { return address_; }
    std::string FromClient() {
        std::lock_guard guard(lock_);
        return fromClient_;
    }
    // Holding the lock keeps these bytes out of the middle of a chunk the thread is forwarding. It
    // also means upstream_ is already set once the thread has connected.
    void Inject(std::span<const std::byte> bytes) {
        std::lock_guard guard(lock_);
        rapi::SendAll(upstream_, bytes);
    }
    // The server ended the connection (bounded).
    bool WaitForServerClose() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return serverClosed_; });
    }

private:
    // Takes a single connection. A wake-up before a client arrives ends the thread without
    // connecting upstream.
    void _Run() {
        pollfd first[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(first, 2, -1) <= 0 || (first[1].revents & POLLIN)) return;
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        {
            std::lock_guard guard(lock_);
            // Set under the lock so Inject never sees a half-finished connect.
            upstream_ = ConnectTo(server_);
        }
        char buffer[65536];
        for (;;) {
            pollfd watched[3] = {{client_, POLLIN, 0}, {upstream_, POLLIN, 0}, {wake_, POLLIN, 0}};
            // Client data is copied into fromClient_ and then forwarded. When either side closes,
            // the thread stops forwarding.
            if (::poll(watched, 3, -1) < 0 || (watched[2].revents & POLLIN)) return;
            if (watched[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
                if (got <= 0) return;
                std::lock_guard guard(lock_);
                fromClient_.append(buffer, size_t(got));
                rapi::SendAll(upstream_, std::as_bytes(std::span(buffer, size_t(got))));
            }
            if (watched[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t got = ::recv(upstream_, buffer, sizeof buffer, 0);
                // The server's end of stream is the only event that sets serverClosed_ and wakes
                // WaitForServerClose.
                if (got <= 0) {
                    std::lock_guard guard(lock_);
                    serverClosed_ = true;
                    changed_.notify_all();
                    return;
                }
                rapi::SendAll(client_, std::as_bytes(std::span(buffer, size_t(got))));
            }
        }
    }

    std::string server_;
    std::string address_;
    int listener_ = -1;
    int wake_ = -1;
    int client_ = -1;
    int upstream_ = -1;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string fromClient_;
    bool serverClosed_ = false;
    std::thread thread_;
};

// The server requires the key file's key. The client library reaches it only through the relay,
// which sees every byte in both directions.
TEST(RelayAttackTest, ARelayReadsReusesAndChangesNothing) {
    device::testing::TempDevice device;
    const fs::path keyFile = device.Scratch() / "key";
    std::ofstream(keyFile) << "the shared key of this test server\n";
    rapi::testing::TovDeviceProcess server;
    rapi::testing::TovDeviceProcess::Options options;
    options.keyFile = keyFile;
    ASSERT_TRUE(server.Start(device.Root(), options));
    Relay relay(server.Address());
    {
        // Points the library at the relay instead of the server for the length of this scope, with
        // the same key file.
        rapi::testing::ScopedServerAddress address(relay.Address(), keyFile.string());
        rapi::RAPIINIT init{sizeof(init), nullptr, 0};
        ASSERT_EQ(CeRapiInitEx(&init), 0);
        ASSERT_EQ(init.hrRapiInit, 0);
        // The wizard's session through the relay works.
        const std::string secret = "SECRET-PAYLOAD-0123456789";
        const rapi::HANDLE file = CeCreateFile(u"\\secret.txt", device::GENERIC_WRITE, 0, nullptr,
                                               device::CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, device::INVALID_HANDLE_VALUE);
        rapi::DWORD written = 0;
        ASSERT_TRUE(CeWriteFile(file, secret.data(), rapi::DWORD(secret.size()), &written,
                                nullptr));
        ASSERT_TRUE(CeCloseHandle(file));
        std::ifstream stored(device.Host("secret.txt"));
        ASSERT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), secret);

        // Nothing of it could be read on the way.
        const std::string seen = relay.FromClient();
        // The raw in-memory UTF-16 bytes of the name: 10 units of 2 bytes, no terminator.
        const std::string name(reinterpret_cast<const char*>(u"secret.txt"), 20);
        EXPECT_EQ(seen.find(secret), std::string::npos);
        EXPECT_EQ(seen.find(name), std::string::npos);

        // Played again to the server on a connection of its own, it creates nothing.
        device.WriteFile("secret.txt", "host");
        {
            // Sends the client's recorded bytes unchanged to the server on a fresh connection; the
            // server must give no answer.
            rapi::testing::RawClient replay(server.Address());
            ASSERT_TRUE(replay.Connected());
            ASSERT_TRUE(replay.SendRaw(std::as_bytes(std::span(seen.data(), seen.size()))));
            EXPECT_FALSE(replay.Receive());
        }
        std::ifstream kept(device.Host("secret.txt"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "host");

        // A request of its own in the session ends the session, and is not carried out.
        rapi::WireWriter request;
        // A request body built by hand: operation, zero flags and the path. Frame adds the length.
        // It goes into the relay's stream to the server.
        request.U16(uint16_t(rapi::Op::CreateDirectory)).U16(0).Text(u"\\relay");
        relay.Inject(request.Frame());
        EXPECT_TRUE(relay.WaitForServerClose());
        EXPECT_FALSE(fs::exists(device.Host("relay")));
        CeRapiUninit();
    }
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
