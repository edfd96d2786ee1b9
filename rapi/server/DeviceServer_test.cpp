// tov-device spoken to frame by frame: malformed and hostile requests, handles of other
// connections, paths outside the root, the key proof.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "device/CeTypes.h"
#include "device/testing/DeviceFixture.h"
#include "rapi/protocol/RapiWire.h"
#include "device/DeviceEnvironment.h"
#include "rapi/server/RequestHandler.h"
#include "rapi/testing/RawDeviceClient.h"
#include "rapi/server/TovDeviceTest_test.h"
#include "rapi/testing/TovDeviceProcess.h"

namespace rapi {
namespace {

namespace fs = std::filesystem;
using device::DWORD;
using testing::Answer;
using testing::FirstU32;
using testing::KeyBytes;
using testing::OpenRequest;
using testing::RawClient;
using testing::Request;

// Uses TovDeviceTest's server, device, Start and Within, and adds nothing of its own.
class DeviceServerTest : public testing::TovDeviceTest {};

// One malformed request: a label printed on failure, the raw body sent, and the error the answer
// must carry along with result 0.
struct Refusal {
    const char* what;
    std::vector<std::byte> body;
    DWORD error;
};

// Each request, in turn on the same connection, is answered with failure and its error.
void ExpectRefused(RawClient& client, std::span<const Refusal> cases) {
    // All cases share one connection in order, so each passes only if the previous refusal left
    // the stream ready for the next request.
    for (const Refusal& c : cases) {
        ASSERT_TRUE(client.SendBody(c.body)) << c.what;
        const auto answer = client.Receive();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->result, 0u) << c.what;
        EXPECT_EQ(answer->error, c.error) << c.what;
    }
}

// Every malformed body gets an answer on the same connection, and that connection still serves a
// normal request afterwards.
TEST_F(DeviceServerTest, MalformedRequestsAreAnsweredAndTheConnectionGoesOn) {
    Start();
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    // No key file was given to Start, so the connection is served without a proof.
    EXPECT_FALSE(client.KeyRequired());
    const auto bytes = [](std::initializer_list<uint8_t> list) {
        std::vector<std::byte> out;
        for (const uint8_t b : list) out.push_back(std::byte{b});
        return out;
    };
    // WriteFile of 1 MiB + 1 byte to an unknown handle: refused for its size first.
    WireWriter write = Request(Op::WriteFile);
    // RequestHandler checks the size before it looks up the handle, which is why this case expects
    // ERROR_INVALID_PARAMETER and not ERROR_INVALID_HANDLE.
    write.U32(0x1234).Bytes(std::vector<std::byte>(kMaxDataChunk + 1));
    const std::vector<std::byte> oversizedWrite = write.Body();
    // Most bodies are built byte by byte, so their fields can be short, too long or contradictory
    // in ways WireWriter would not produce.
    const Refusal cases[] = {
        {"empty body", {}, device::ERROR_INVALID_PARAMETER},
        {"half an operation", bytes({2}), device::ERROR_INVALID_PARAMETER},
        {"unknown operation", bytes({99, 0, 0, 0}), ERROR_CALL_NOT_IMPLEMENTED},
        {"operation zero", bytes({0, 0, 0, 0, 1, 2, 3}), ERROR_CALL_NOT_IMPLEMENTED},
        {"create without its path", bytes({2, 0, 0, 0, 0, 0, 0, 0x80}), device::ERROR_INVALID_PARAMETER},
        {"text longer than the body",
         bytes({7, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'a', 0}), device::ERROR_INVALID_PARAMETER},
        {"text over the limit",
         bytes({7, 0, 0, 0, 0x01, 0x20, 0, 0}), device::ERROR_INVALID_PARAMETER},
        {"bytes longer than the body",
         bytes({4, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), device::ERROR_INVALID_PARAMETER},
        {"trailing bytes", bytes({5, 0, 0, 0, 1, 0, 0, 0, 9}), device::ERROR_INVALID_PARAMETER},
        {"unknown handle", bytes({3, 0, 0, 0, 0x34, 0x12, 0, 0, 16, 0, 0, 0}),
         device::ERROR_INVALID_HANDLE},
        {"non-zero flags", bytes({9, 0, 1, 0, 1, 0, 0, 0, '\\', 0}),
         device::ERROR_INVALID_PARAMETER},
        {"authenticate with non-zero flags", bytes({1, 0, 0, 0x80}),
         device::ERROR_INVALID_PARAMETER},
        {"a path with a NUL", bytes({7, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 0, 0, 'b', 0}),
         device::ERROR_INVALID_NAME},
        {"a write above 1 MiB", oversizedWrite, device::ERROR_INVALID_PARAMETER},
    };
    ExpectRefused(client, cases);
    // Still served.
    WireWriter attributes = Request(Op::GetFileAttributes);
    attributes.Text(u"\\");
    const auto answer = client.Call(attributes);
    ASSERT_TRUE(answer);
    // The device root is a folder, so a connection that is still served answers
    // FILE_ATTRIBUTE_DIRECTORY.
    EXPECT_EQ(answer->result, device::FILE_ATTRIBUTE_DIRECTORY);
}

// Each refused write carries a full kMaxDataChunk. If the server stopped reading one part-way, the
// leftover bytes would be taken as the next request and the final write would fail.
TEST_F(DeviceServerTest, LargeWritesThatCannotGoIntoTheirFileAreAnsweredAndTheConnectionGoesOn) {
    Start();
    device.WriteFile("read.txt", "kept");
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    const auto opened = [&](const char16_t* path, DWORD access, DWORD disposition) {
        const auto answer = client.Call(OpenRequest(path, access, disposition));
        // A failed open gives 0, which the ASSERT_NE lines below catch.
        return answer && answer->result == 1 ? FirstU32(*answer) : 0;
    };
    const uint32_t reading = opened(u"\\read.txt", device::GENERIC_READ, device::OPEN_EXISTING);
    const uint32_t writing = opened(u"\\written.dat", device::GENERIC_WRITE, device::CREATE_ALWAYS);
    ASSERT_NE(reading, 0u);
    ASSERT_NE(writing, 0u);
    const std::vector<std::byte> data(kMaxDataChunk, std::byte{0x5A});
    // A write of `data` to `handle`, its count changed by `countChange`, `extra` bytes after it.
    const auto write = [&](uint32_t handle, uint16_t flags, int countChange, size_t extra) {
        WireWriter request;
        // Built with Raw rather than Bytes so that the count field can disagree with the data that
        // follows it.
        request.U16(uint16_t(Op::WriteFile)).U16(flags).U32(handle);
        request.U32(static_cast<uint32_t>(data.size() + countChange)).Raw(data);
        request.Raw(std::vector<std::byte>(extra, std::byte{1}));
        return request.Body();
    };
    const Refusal cases[] = {
        {"a file opened for reading", write(reading, 0, 0, 0), device::ERROR_ACCESS_DENIED},
        {"an unknown handle", write(0x4321, 0, 0, 0), device::ERROR_INVALID_HANDLE},
        {"non-zero flags", write(writing, 1, 0, 0), device::ERROR_INVALID_PARAMETER},
        {"a byte after the data", write(writing, 0, 0, 1), device::ERROR_INVALID_PARAMETER},
        {"a count beyond the body", write(writing, 0, 1, 0), device::ERROR_INVALID_PARAMETER},
    };
    ExpectRefused(client, cases);
    // Each request was read to its end: a good write after them lands whole, nothing else did.
    ASSERT_TRUE(client.SendBody(write(writing, 0, 0, 0)));
    const auto answer = client.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, 1u);
    // Result 1 and a written count of the whole chunk show the stream was still aligned after the
    // refusals.
    EXPECT_EQ(FirstU32(*answer), data.size());
    // The refused write to the read handle left that file as it was.
    EXPECT_EQ(testing::ReadAll(device.Host("read.txt")), "kept");
    EXPECT_EQ(testing::ReadAll(device.Host("written.dat")), std::string(data.size(), '\x5A'));
}

// A bad frame on one connection must not stop the server: a third connection can still create a
// file.
TEST_F(DeviceServerTest, AnOversizedOrCutFrameEndsOnlyThatConnection) {
    Start();
    RawClient oversized(server.Address());
    ASSERT_TRUE(oversized.Connected());
    const std::array<std::byte, 4> huge = {std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF},
                                           std::byte{0x7F}};
    ASSERT_TRUE(oversized.SendRaw(huge));
    // The server drops this connection instead of answering it.
    EXPECT_TRUE(oversized.Closed());
    {
        RawClient cut(server.Address());
        ASSERT_TRUE(cut.Connected());
        const std::array<std::byte, 6> partial = {std::byte{100}, std::byte{0}, std::byte{0},
                                                  std::byte{0},   std::byte{2}, std::byte{0}};
        // Only part of a frame is sent; the client then closes at the end of the scope.
        ASSERT_TRUE(cut.SendRaw(partial));
    }  // gone in the middle of a frame

    RawClient other(server.Address());
    ASSERT_TRUE(other.Connected());
    const auto answer = other.Call(OpenRequest(u"\\new.txt", device::GENERIC_WRITE,
                                               device::CREATE_ALWAYS));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, 1u);
}

TEST_F(DeviceServerTest, PathsNeverLeaveTheRoot) {
    Start();
    // A link inside the root that points to scratch, which lies outside it, so following the link
    // would write outside the device.
    fs::create_symlink(device.Scratch(), device.Host("link"));
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    // Covers a relative climb, a rooted climb, a climb past the root through a folder, a way out
    // through the link, and a name with a colon.
    for (const std::u16string path : {u"..\\outside.txt", u"\\..\\outside.txt", u"\\a\\..\\..\\x",
                                      u"\\link\\outside.txt", u"\\a:b"}) {
        const auto answer =
            client.Call(OpenRequest(path, device::GENERIC_WRITE, device::CREATE_ALWAYS));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result, 0u);
        EXPECT_NE(answer->error, 0u);
        WireWriter folder = Request(Op::CreateDirectory);
        folder.Text(path);
        // The same paths must also be refused as folder names.
        EXPECT_EQ(client.Call(folder)->result, 0u);
    }
    // Nothing appeared behind the link or two levels above the root.
    EXPECT_FALSE(fs::exists(device.Scratch() / "outside.txt"));
    EXPECT_FALSE(fs::exists(device.Root().parent_path().parent_path() / "outside.txt"));
}

TEST_F(DeviceServerTest, HandlesBelongToTheirConnectionAndCloseWithIt) {
    Start();
    device.WriteFile("a.txt", "hello");
    device.WriteFile("b.txt", "b");
    RawClient idle(server.Address());
    ASSERT_TRUE(idle.Connected());
    // Settle the baseline once the idle connection is served.
    WireWriter probe = Request(Op::GetFileAttributes);
    probe.Text(u"\\");
    ASSERT_TRUE(idle.Call(probe));
    // Counted after idle's probe was answered, so idle's own descriptors are already part of the
    // baseline.
    const int baseline = server.OpenDescriptors();

    uint32_t handle = 0;
    {
        RawClient owner(server.Address());
        ASSERT_TRUE(owner.Connected());
        // The same file is opened ten times and only the last handle is kept; none of them is
        // closed.
        for (int i = 0; i < 10; ++i) {
            const auto opened =
                owner.Call(OpenRequest(u"\\a.txt", device::GENERIC_READ, device::OPEN_EXISTING));
            ASSERT_TRUE(opened && opened->result == 1);
            handle = FirstU32(*opened);
        }
        WireWriter search = Request(Op::FindFirstFile);
        search.Text(u"\\*.TXT");
        const auto found = owner.Call(search);
        ASSERT_TRUE(found && found->result == 1);

        // Another connection cannot use the handle.
        WireWriter read = Request(Op::ReadFile);
        // Asks for 16 bytes; a.txt holds 5, so the owner gets 5.
        read.U32(handle).U32(16);
        const auto refused = idle.Call(read);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->result, 0u);
        EXPECT_EQ(refused->error, device::ERROR_INVALID_HANDLE);
        const auto own = owner.Call(read);
        ASSERT_TRUE(own && own->result == 1);
        std::span<const std::byte> data;
        WireReader(own->fields).Bytes(data);
        EXPECT_EQ(data.size(), 5u);
        EXPECT_GT(server.OpenDescriptors(), baseline + 10);
    }
    // The owner went away without closing anything: its files are closed for it.
    EXPECT_TRUE(Within(std::chrono::seconds(20), [&] { return server.OpenDescriptors() == baseline; }))
        << server.OpenDescriptors() << " descriptors, " << baseline << " before";
}

TEST_F(DeviceServerTest, SearchesMatchPatternsWithoutRegardToCase) {
    Start();
    device.WriteFile("maps/Europe.FPAK", "e");
    device.WriteFile("maps/asia.fpak", "a");
    device.WriteFile("maps/readme.txt", "r");
    device.MakeFolder("maps/sub");
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    // Runs one whole search: FindFirstFile, then FindNextFile until ERROR_NO_MORE_FILES, then
    // CloseHandle. A failed FindFirstFile gives an empty list.
    const auto names = [&](std::u16string_view pattern) {
        std::vector<std::u16string> found;
        WireWriter first = Request(Op::FindFirstFile);
        first.Text(pattern);
        auto answer = client.Call(first);
        if (!answer || !answer->result) return found;
        WireReader in(answer->fields);
        uint32_t handle = 0;
        FindEntry entry;
        in.U32(handle);
        in.Entry(entry);
        found.push_back(entry.name);
        for (;;) {
            WireWriter next = Request(Op::FindNextFile);
            next.U32(handle);
            answer = client.Call(next);
            if (!answer || !answer->result) {
                EXPECT_EQ(answer->error, device::ERROR_NO_MORE_FILES);
                break;
            }
            WireReader(answer->fields).Entry(entry);
            found.push_back(entry.name);
        }
        WireWriter close = Request(Op::CloseHandle);
        close.U32(handle);
        EXPECT_EQ(client.Call(close)->result, 1u);
        return found;
    };
    // Names come back in code-unit order, capitals first, and keep their case on disk whatever
    // case the pattern used.
    EXPECT_EQ(names(u"\\maps\\*.fpak"), (std::vector<std::u16string>{u"Europe.FPAK", u"asia.fpak"}));
    // The folder "sub" is listed as well, since folders match too.
    EXPECT_EQ(names(u"\\MAPS\\*"),
              (std::vector<std::u16string>{u"Europe.FPAK", u"asia.fpak", u"readme.txt", u"sub"}));
    EXPECT_EQ(names(u"\\maps\\?sia.*"), (std::vector<std::u16string>{u"asia.fpak"}));
    EXPECT_TRUE(names(u"\\maps\\*.exe").empty());
    // A missing folder makes FindFirstFile fail rather than return an empty search, but names
    // returns empty either way.
    EXPECT_TRUE(names(u"\\nothing\\*").empty());
}

// The server is started with a key file, so each connection must prove the key before its first
// request.
TEST_F(DeviceServerTest, AKeyMustBeProvenBeforeAnyRequest) {
    const fs::path keyFile = device.Scratch() / "key";
    std::ofstream(keyFile) << "0123456789abcdef-shared-secret\n";
    testing::TovDeviceProcess::Options options;
    options.keyFile = keyFile;
    Start(options);

    RawClient good(server.Address());
    ASSERT_TRUE(good.Connected());
    EXPECT_TRUE(good.KeyRequired());
    EXPECT_TRUE(good.Authenticate(KeyBytes("0123456789abcdef-shared-secret")));
    WireWriter probe = Request(Op::GetFileAttributes);
    probe.Text(u"\\");
    EXPECT_EQ(good.Call(probe)->result, device::FILE_ATTRIBUTE_DIRECTORY);

    RawClient wrong(server.Address());
    ASSERT_TRUE(wrong.Connected());
    EXPECT_FALSE(wrong.Authenticate(KeyBytes("0123456789abcdef-guessed-secret")));
    // After a failed proof, the connection gets no answer.
    EXPECT_FALSE(wrong.Call(probe));

    RawClient skipping(server.Address());
    ASSERT_TRUE(skipping.Connected());
    // A request sent without proving the key gets no answer either.
    EXPECT_FALSE(skipping.Call(probe));

    // The good connection is still served.
    EXPECT_EQ(good.Call(probe)->result, device::FILE_ATTRIBUTE_DIRECTORY);
}

// Listening on every address is refused without a key file, and with a key that is too short. The
// same options start the server once the key is long enough.
TEST_F(DeviceServerTest, AnyAddressButLoopbackNeedsAKeyFile) {
    testing::TovDeviceProcess::Options options;
    options.listen = "0.0.0.0:0";
    EXPECT_FALSE(server.Start(device.Root(), options));
    // The refused start ends the process with exit status 1.
    EXPECT_TRUE(WIFEXITED(server.ExitStatus()) && WEXITSTATUS(server.ExitStatus()) == 1);

    options.keyFile = device.Scratch() / "short";
    std::ofstream(options.keyFile) << "too short";
    EXPECT_FALSE(server.Start(device.Root(), options));

    // Overwrites the same file, so the third start differs from the second only in the key's
    // length.
    std::ofstream(options.keyFile) << "a key long enough for the proof";
    EXPECT_TRUE(server.Start(device.Root(), options));
}

// Uses RequestHandler directly, without a server, to show that its destructor closes what the
// client left open.
TEST(RequestHandlerTest, ClosesItsHandlesWhenDestroyed) {
    device::testing::TempDevice device;
    device.WriteFile("a.txt", "a");
    auto root = std::make_shared<const device::DeviceRoot>(
        *device::DeviceRoot::Open(device.Root(), device::DeviceProfile()));
    // Made current before the handler runs and cleared again at the end.
    device::SetCurrentDevice(root);
    const auto openDescriptors = [] {
        // Counts this process's open descriptors by listing /proc/self/fd. Every count is taken
        // the same way, so a descriptor the listing itself uses cancels out.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openDescriptors();
    {
        RequestHandler handler(root);
        for (int i = 0; i < 3; ++i) {
            const auto answer =
                handler.Handle(OpenRequest(u"\\a.txt", device::GENERIC_READ, device::OPEN_EXISTING)
                                   .Body());
            uint32_t result = 0;
            WireReader(answer).U32(result);
            EXPECT_EQ(result, 1u);
        }
        EXPECT_EQ(handler.OpenHandles(), 3u);
        // Each successful open holds exactly one descriptor.
        EXPECT_EQ(openDescriptors(), before + 3);
    }
    // Destroying the handler closed all three.
    EXPECT_EQ(openDescriptors(), before);
    device::SetCurrentDevice(nullptr);
}

}  // namespace
}  // namespace rapi
