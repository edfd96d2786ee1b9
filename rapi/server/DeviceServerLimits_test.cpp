// tov-device against a hostile client that speaks the protocol: programs it wrote itself, a
// folder swapped for a link while requests run, handles and searches past the limits, slots
// held by idle or trickling connections, descriptors run out. Every limit is reached through
// the protocol only.

#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <stdio.h>  // renameat2
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "device/CeTypes.h"
#include "device/Utf16.h"
#include "device/testing/DeviceFixture.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/ProgramAllowList.h"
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
using testing::StartProgram;
using testing::Upload;
using testing::HostileClientTest;
using testing::ReadAll;

TEST_F(HostileClientTest, OnlyAllowedProgramsStart) {
    // A list that allows one program of this machine besides the built agent.
    const std::string trueBytes = ReadAll("/bin/true");
    ASSERT_FALSE(trueBytes.empty());
    // The digest is computed from a descriptor with the server's own routine, so the list holds
    // what the server will compare.
    ProgramAllowList::Digest digest{};
    {
        const int fd = ::open("/bin/true", O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(ProgramAllowList::DigestOf(fd, digest));
        ::close(fd);
    }
    std::string hex;
    // Each byte becomes two lowercase hex digits, high nibble first: 0xA5 gives "a5".
    for (const unsigned char byte : digest) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    const fs::path list = device.Scratch() / "programs.sha256";
    // A comment line, then the digest, two spaces and a name, in the layout of sha256sum output.
    std::ofstream(list) << "# other device programs\n" << hex << "  true\n";
    Start({"--allow-program", list.string()});

    const fs::path marker = device.Scratch() / "script-ran";
    const struct Case {
        const char* what;
        std::u16string path;
        std::string bytes;
        bool starts;
    } cases[] = {
        {"the agent of this build", u"\\tov_agent.exe", ReadAll(TOV_AGENT_PROGRAM), true},
        {"a program on the extra list", u"\\Windows\\true.exe", trueBytes, true},
        {"a script written by the client", u"\\evil.exe",
         "#!/bin/sh\ntouch '" + marker.string() + "'\n", false},
        {"the agent with one byte changed", u"\\agent2.exe", ReadAll(TOV_AGENT_PROGRAM) + "x",
         false},
        {"an empty file", u"\\empty.exe", "", false},
    };
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    // The Windows folder must exist before true.exe can be uploaded into it.
    WireWriter folder = Request(Op::CreateDirectory);
    folder.Text(u"\\Windows");
    ASSERT_EQ(client.Call(folder)->result, 1u);
    for (const Case& c : cases) {
        ASSERT_TRUE(Upload(client, c.path, c.bytes)) << c.what;
        const auto started = StartProgram(client, c.path, u"GetAgentVersion");
        ASSERT_TRUE(started) << c.what;
        EXPECT_EQ(started->result, c.starts ? 1u : 0u) << c.what;
        // A successful start reports error 0; a refused one ERROR_ACCESS_DENIED.
        EXPECT_EQ(started->error, c.starts ? 0u : device::ERROR_ACCESS_DENIED) << c.what;
    }
    // The agent really ran: it found itself and answered (in UTF-16).
    const std::string version(reinterpret_cast<const char*>(u"1.1.0.0"), 14);
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
        return ReadAll(device.Host("tov_agent_output.dta")).find(version) != std::string::npos;
    }));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(HostileClientTest, AFolderSwappedForALinkNeverLeadsOutOfTheRoot) {
    const fs::path outside = device.Scratch() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "f.txt") << "OUTSIDE";
    std::ofstream(outside / "secret.txt") << "OUTSIDE";
    device.WriteFile("d/f.txt", "inside");
    // The link l leads out of the root to the folder outside.
    fs::create_directory_symlink(outside, device.Host("l"));
    Start({});

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        const std::string folder = device.Host("d").string();
        const std::string link = device.Host("l").string();
        while (!stop.load()) {
            // RENAME_EXCHANGE swaps the two names in one step, so "\d" is at any moment either the
            // folder or the link to outside.
            if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) ==
                0) {
                ++swaps;
            }
        }
    });
    std::atomic<long> reads{0}, creates{0}, escapes{0};
    const auto client = [&](int id) {
        RawClient raw(server.Address());
        if (!raw.Connected()) {
            ++escapes;  // counted as a failure of the test below
            return;
        }
        for (long n = 0; !stop.load(); ++n) {
            const auto opened =
                raw.Call(OpenRequest(u"\\d\\f.txt", device::GENERIC_READ, device::OPEN_EXISTING));
            if (opened && opened->result == 1) {
                WireWriter read = Request(Op::ReadFile);
                // The request reads up to 64 bytes from the handle the open returned.
                read.U32(FirstU32(*opened)).U32(64);
                const auto data = raw.Call(read);
                std::span<const std::byte> bytes;
                if (data && WireReader(data->fields).Bytes(bytes)) {
                    const std::string text(reinterpret_cast<const char*>(bytes.data()),
                                           bytes.size());
                    if (text == "inside") ++reads;
                    // Any text but "inside" means the open went through the link and counts as an
                    // escape.
                    if (text != "inside") ++escapes;
                }
                WireWriter close = Request(Op::CloseHandle);
                close.U32(FirstU32(*opened));
                raw.Call(close);
            }
            // Unique per client and round: client 1 in round 7 uses "\d\new-b7".
            const std::u16string name = u"\\d\\new-" + std::u16string(1, char16_t(u'a' + id)) +
                                        device::ToUtf16(std::to_string(n));
            const auto created =
                raw.Call(OpenRequest(name, device::GENERIC_WRITE, device::CREATE_NEW));
            if (created && created->result == 1) {
                ++creates;
                WireWriter close = Request(Op::CloseHandle);
                close.U32(FirstU32(*created));
                raw.Call(close);
            }
            // The results of these requests are not checked; whatever they make must only never
            // land outside, which the listing of outside checks after the run.
            WireWriter folder = Request(Op::CreateDirectory);
            folder.Text(name + u".dir");
            raw.Call(folder);
            WireWriter move = Request(Op::MoveFile);
            move.Text(name).Text(name + u".moved");
            raw.Call(move);
            WireWriter search = Request(Op::FindFirstFile);
            // secret.txt exists only outside, so any hit of this search is an escape.
            search.Text(u"\\d\\secret*");
            const auto found = raw.Call(search);
            if (found && found->result == 1) ++escapes;
        }
    };
    std::thread first(client, 0);
    std::thread second(client, 1);
    // A bounded run of the race (TOV_SWAP_RACE_SECONDS, default 4); the threads stop on the
    // flag, not on a pause.
    const char* seconds = std::getenv("TOV_SWAP_RACE_SECONDS");
    // atoi gives 0 for a value that is no number, which ends the race at once.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::seconds(seconds ? std::atoi(seconds) : 4);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    first.join();
    second.join();
    swapper.join();

    RecordProperty("swaps", std::to_string(swaps.load()));
    RecordProperty("reads", std::to_string(reads.load()));
    RecordProperty("creates", std::to_string(creates.load()));
    // More than 100 swaps show the race actually ran.
    EXPECT_GT(swaps.load(), 100);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(creates.load(), 0);
    EXPECT_EQ(escapes.load(), 0);
    // Nothing appeared beside the two files outside.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f.txt", "secret.txt"}));
    EXPECT_EQ(ReadAll(outside / "f.txt"), "OUTSIDE");
}

TEST_F(HostileClientTest, HandlesSearchesAndMemoryOfAConnectionAreBounded) {
    // 200 descriptors for 8 connections: each may keep (200 - 64) / 8 = 17 files open.
    Start({"--max-descriptors", "200", "--max-connections", "8", "--max-searches", "3",
           "--max-search-memory", "65536"});
    device.WriteFile("a.txt", "a");
    for (int i = 0; i < 3000; ++i) {
        // 3000 names of over 200 characters each hold at least 600000 bytes, far more than the
        // 65536 bytes a connection's searches may use.
        device.WriteFile("big/" + std::string(200, 'n') + std::to_string(i), "");
    }
    const auto open = [](RawClient& client) {
        return client.Call(OpenRequest(u"\\a.txt", device::GENERIC_READ, device::OPEN_EXISTING));
    };
    const auto search = [](RawClient& client, std::u16string_view pattern) {
        WireWriter first = Request(Op::FindFirstFile);
        first.Text(pattern);
        return client.Call(first);
    };
    const size_t before = server.ResidentBytes();
    std::vector<std::unique_ptr<RawClient>> clients;
    // Seven connections of the eight allowed, each driven to every limit; the eighth slot is left
    // for the late client.
    for (int c = 0; c < 7; ++c) {
        clients.push_back(std::make_unique<RawClient>(server.Address()));
        RawClient& client = *clients.back();
        ASSERT_TRUE(client.Connected());
        const struct Case {
            const char* what;
            int allowed;
            std::function<std::optional<Answer>()> request;
            DWORD refusal;
        } cases[] = {
            {"a search over the memory of the connection", 0,
             [&] { return search(client, u"\\big\\*"); }, device::ERROR_NOT_ENOUGH_MEMORY},
            {"files over the descriptor share", 17, [&] { return open(client); },
             device::ERROR_TOO_MANY_OPEN_FILES},
            {"searches over the limit", 3, [&] { return search(client, u"\\*"); },
             device::ERROR_TOO_MANY_OPEN_FILES},
        };
        for (const Case& k : cases) {
            // The first `allowed` requests each succeed, then the next three are each refused with
            // the case's error, so refusals repeat without ending the connection.
            for (int i = 0; i < k.allowed; ++i) {
                const auto answer = k.request();
                ASSERT_TRUE(answer && answer->result == 1) << k.what << " " << i;
            }
            for (int i = 0; i < 3; ++i) {
                const auto answer = k.request();
                ASSERT_TRUE(answer) << k.what;
                EXPECT_EQ(answer->result, 0u) << k.what;
                EXPECT_EQ(answer->error, k.refusal) << k.what;
            }
        }
    }
    // The connection is still served, and the searches held little.
    WireWriter probe = Request(Op::GetFileAttributes);
    probe.Text(u"\\a.txt");
    EXPECT_EQ(clients.back()->Call(probe)->result, device::FILE_ATTRIBUTE_NORMAL);
    // 64u << 20 is 64 MiB, the most the resident size may have grown over all of this.
    EXPECT_LT(server.ResidentBytes(), before + (64u << 20));
    // A new client gets in and is served: the reserve kept descriptors for it.
    RawClient late(server.Address());
    ASSERT_TRUE(late.Connected());
    const auto opened = open(late);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->result, 1u);
}

TEST_F(HostileClientTest, IdleAndTricklingClientsDoNotKeepAKeyedClientOut) {
    const fs::path keyFile = device.Scratch() / "key";
    std::ofstream(keyFile) << "0123456789abcdef-shared-secret\n";
    // Unproven connections are closed after 3 seconds, proven ones after 2 idle seconds.
    Start({"--proof-timeout", "3", "--idle-timeout", "2"}, keyFile);
    const int baseline = server.OpenDescriptors();

    std::vector<std::unique_ptr<RawClient>> idle, trickling;
    // 128 unproven connections from one source address, half silent and half with a proof that is
    // started but never finished.
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.Address(), false));
        trickling.push_back(std::make_unique<RawClient>(server.Address(), false));
        // A frame header and the first byte of a proof that never completes.
        const std::array<std::byte, 5> start = {std::byte{36}, std::byte{0}, std::byte{0},
                                                std::byte{0}, std::byte{1}};
        trickling.back()->SendRaw(start);
    }
    // The keyed client comes from another address than the crowd: the crowd keeps to its share.
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawClient keyed(server.Address(), true, "127.0.0.2");
        ASSERT_TRUE(keyed.Connected()) << attempt;
        ASSERT_TRUE(keyed.Authenticate(KeyBytes("0123456789abcdef-shared-secret"))) << attempt;
        WireWriter probe = Request(Op::GetFileAttributes);
        probe.Text(u"\\");
        const auto answer = keyed.Call(probe);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result, device::FILE_ATTRIBUTE_DIRECTORY);
    }
    // A proven client that then says nothing is closed after the idle time.
    RawClient quiet(server.Address(), true, "127.0.0.2");
    ASSERT_TRUE(quiet.Connected());
    ASSERT_TRUE(quiet.Authenticate(KeyBytes("0123456789abcdef-shared-secret")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(quiet.Closed());
    // The quiet client is closed no sooner than 1.5 seconds, leaving a margin under the 2-second
    // idle time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Every connection without the key is gone within its proof time.
    EXPECT_TRUE(
        Within(std::chrono::seconds(30), [&] { return server.OpenDescriptors() <= baseline; }))
        << server.OpenDescriptors() << " descriptors, " << baseline << " at the start";
}

TEST_F(HostileClientTest, RunningOutOfDescriptorsDoesNotSpinAndClientsAreServedAfterwards) {
    Start({"--max-descriptors", "48"});
    {
        RawClient warm(server.Address());  // threads and the first request set up
        ASSERT_TRUE(warm.Connected());
    }
    // The warm-up client is gone and the count has settled, so the baseline holds only the
    // server's lasting descriptors.
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return server.OpenDescriptors() < 20; }));
    const int baseline = server.OpenDescriptors();
    std::vector<std::unique_ptr<RawClient>> clients;
    // Six connections more than the descriptors left: with a baseline of 15, 48 - 15 + 6 gives 39
    // clients.
    for (int i = 0; i < 48 - baseline + 6; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.Address(), false));
        ASSERT_TRUE(clients.back()->Connected());
    }
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return server.OpenDescriptors() >= 48; }))
        << server.OpenDescriptors();
    // Served clients answer that no descriptor is left (error 4), the rest wait.
    RawClient& served = *clients.front();
    // The first client was accepted before the descriptors ran out, so it is greeted within 20
    // seconds.
    ASSERT_TRUE(served.WaitForGreeting(20000));
    const auto opened =
        served.Call(OpenRequest(u"\\x.txt", device::GENERIC_WRITE, device::CREATE_ALWAYS));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->result, 0u);
    EXPECT_EQ(opened->error, device::ERROR_TOO_MANY_OPEN_FILES);
    RawClient& waiting = *clients.back();
    const double cpuBefore = server.CpuSeconds();
    // The last client gets no greeting in 2 seconds, since no descriptor is free to accept it.
    EXPECT_FALSE(waiting.WaitForGreeting(2000));  // not served while nothing is free
    const double cpuUsed = server.CpuSeconds() - cpuBefore;
    // Waiting, the server tries to accept a few times a second; spinning, it takes whatever
    // processor time it gets (even on a loaded machine far more than this).
    RecordProperty("cpu_seconds_while_exhausted", std::to_string(cpuUsed));
    // Under 0.1 processor seconds over those 2 seconds shows the paused accepting does not spin.
    EXPECT_LT(cpuUsed, 0.1) << "the server spins while it cannot accept";

    // Descriptors come free: the waiting clients are served. Their sockets take some of the
    // freed descriptors; once the closed connections have given theirs back, a file opens again
    // (a folder and the file: two descriptors).
    clients.erase(clients.begin(), clients.begin() + 12);
    EXPECT_TRUE(waiting.WaitForGreeting(20000));
    // 45 of 48 descriptors leave room for the folder and the file the next request needs.
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return server.OpenDescriptors() <= 45; }))
        << server.OpenDescriptors();
    const auto created =
        waiting.Call(OpenRequest(u"\\y.txt", device::GENERIC_WRITE, device::CREATE_ALWAYS));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->result, 1u);
}

TEST_F(HostileClientTest, AServerStartedAsRootServesAsTheGivenAccount) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
    Start({"--user", "nobody"});
    const std::string status = ReadAll("/proc/" + std::to_string(server.Pid()) + "/status");
    const std::string uid = std::to_string(nobody->pw_uid);
    // The Uid line of /proc status lists the real, effective, saved and filesystem uids; all four
    // must be nobody's.
    EXPECT_NE(status.find("Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid), std::string::npos)
        << status;
    // The server still accepts clients after dropping root.
    RawClient client(server.Address());
    EXPECT_TRUE(client.Connected());
}

}  // namespace
}  // namespace rapi
