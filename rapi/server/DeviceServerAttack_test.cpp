// tov-device against a second round of attacks: resources it cannot get, programs rewritten
// while they are checked or run, floods of connections without the key.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/CeTypes.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/TovDeviceTest_test.h"
#include "rapi/testing/RawDeviceClient.h"
#include "rapi/testing/TovDeviceProcess.h"

namespace rapi {
namespace {

namespace fs = std::filesystem;
using testing::HostileClientTest;
using testing::RawClient;
using testing::ReadAll;
using testing::Request;

// The server answers a request that needs no device file.
bool Answers(const std::string& address) {
    // RawClient with only an address is the form the tests use for a client that is served; a
    // failed connect or a missing answer gives false, and only result 1 counts as an answer.
    RawClient client(address);
    if (!client.Connected()) return false;
    const auto answer = client.Call(Request(Op::Authenticate).Raw(std::array<std::byte, 32>{}));
    return answer && answer->result == 1;
}

// Sets the soft task limit of the server's account for the server. Only the server's own
// account may (without CAP_SYS_RESOURCE): a child process takes it on to do so.
bool SetTaskLimit(pid_t pid, const passwd* account, rlim_t tasks) {
    // The credential change happens in a forked child because setuid in the test process could not
    // be undone; the parent only learns success or failure from the exit code.
    const pid_t child = ::fork();
    if (child == 0) {
        // With an account (the test runs as root), the child becomes the server's account; without
        // one it stays the test's own user, which the server already runs as. The group is set
        // first, since after setuid the child could no longer change it.
        if (account && (::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0)) {
            ::_exit(1);
        }
        rlimit limit{};
        // The current limits are read so the hard limit stays as it was and the soft one is
        // clamped to it: with a hard limit of 4096, asking for RLIM_INFINITY sets 4096, and asking
        // for 1 sets 1.
        if (::prlimit(pid, RLIMIT_NPROC, nullptr, &limit) != 0) ::_exit(2);
        limit.rlim_cur = std::min(tasks, limit.rlim_max);
        ::_exit(::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 3);
    }
    // False if the fork failed (child -1, no wait made), if the child could not be reaped, or if
    // it exited with any code but 0 (1, 2 and 3 mark the failing step).
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Under root the server runs as nobody, so the limit set through that account binds it.
TEST_F(HostileClientTest, AThreadThatCannotBeMadeRefusesOnlyThatClient) {
    // Root is not held to a task limit: the server then serves as another account.
    std::vector<std::string> arguments;
    const passwd* nobody = nullptr;
    if (::geteuid() == 0) {
        nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "needs the account nobody when run as root";
        arguments = {"--user", "nobody"};
    }
    Start(arguments);
    // The server answers before the limit is lowered, so a later refusal comes from the limit and
    // not from a server that never served.
    ASSERT_TRUE(Answers(server.Address()));
    // No further thread of the account: the server itself already counts as one.
    ASSERT_TRUE(SetTaskLimit(server.Pid(), nobody, 1));
    // Each of three clients in a row has its connection accepted and then closed: a thread that
    // cannot be made costs only that client, and accepting goes on.
    for (int i = 0; i < 3; ++i) {
        RawClient refused(server.Address(), false);
        ASSERT_TRUE(refused.Connected());
        EXPECT_TRUE(refused.Closed()) << i;
    }
    // Once the limit is lifted a new client is served again, and kill with signal 0 returning 0
    // shows the server process still exists.
    ASSERT_TRUE(SetTaskLimit(server.Pid(), nobody, RLIM_INFINITY));
    EXPECT_TRUE(Answers(server.Address()));
    EXPECT_EQ(::kill(server.Pid(), 0), 0);
}

// A client uploads a launcher program and, at a path under the memory card's program folder, a
// script of its own; starting the launcher is expected to fail without the script ever running.
TEST_F(HostileClientTest, TheLauncherDoesNotStartWhatAClientWroteUnderTheApplicationsName) {
    Start({});
    const fs::path marker = device.Scratch() / "application-ran";
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    // Every folder of the path is created in turn, parents first, each expected to succeed with
    // result 1.
    for (const char16_t* folder :
         {u"\\Windows", u"\\sdmmc", u"\\sdmmc\\Program Files", u"\\sdmmc\\Program Files\\Quorva Software",
          u"\\sdmmc\\Program Files\\Quorva Software\\Kestrova"}) {
        ASSERT_EQ(client.Call(Request(Op::CreateDirectory).Text(folder))->result, 1u);
    }
    // The script only leaves the marker, so whether it ran shows as whether the marker exists.
    ASSERT_TRUE(testing::Upload(client, u"\\sdmmc\\Program Files\\Quorva Software\\Kestrova\\Kestrova.exe",
                                "#!/bin/sh\ntouch '" + marker.string() + "'\n"));
    ASSERT_TRUE(testing::Upload(client, u"\\Windows\\StockNavi.exe", ReadAll(TOV_LAUNCHER_PROGRAM)));
    // The start is refused with result 0 and ERROR_ACCESS_DENIED, and the missing marker shows
    // nothing the launcher would start ran either.
    const auto started = testing::StartProgram(client, u"\\Windows\\StockNavi.exe", u"");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->result, 0u);
    EXPECT_EQ(started->error, device::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(marker));
}

// A script that waits for a go-ahead file, then (after more than any interpreter reads ahead)
// leaves a marker naming the line it ran.
struct WaitingScript {
    explicit WaitingScript(const fs::path& folder) : go(folder / "go"), folder(folder) {
        // The loop polls for the go-ahead file every 10 ms, so the test, not the interpreter,
        // decides when the later lines are read.
        text = "#!/bin/sh\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n";
        // 96 << 10 is 98304 '#' characters on one comment line, between the loop and the marker
        // line.
        text += std::string(96 << 10, '#') + "\n";
        // Byte offset where the touch line starts: the test overwrites exactly there with pwrite.
        markerAt = text.size();
        text += "touch '" + (folder / "ALLOWED").string() + "'\n";
    }
    // The same length, another marker: what a rewrite of the file puts there.
    std::string Rewritten() const {
        // As long as the original line only because "EVILED!" and "ALLOWED" both have seven
        // characters; the test asserts the equal length before writing.
        return "touch '" + (folder / "EVILED!").string() + "'\n";
    }

    fs::path go;
    fs::path folder;
    std::string text;
    size_t markerAt = 0;
};

TEST_F(HostileClientTest, AScriptStartsOnlyWithItsInterpreterListedAndRunsAsItWasChecked) {
    const fs::path list = device.Scratch() / "programs.sha256";
    const fs::path scratch = device.Scratch();
    const WaitingScript script(scratch);
    device.WriteFile("wait.exe", script.text);
    // The script's own digest goes on the list before the server starts.
    ASSERT_TRUE(testing::AllowProgram(list, device.Host("wait.exe")));
    Start({"--allow-program", list.string()});
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());

    // The script alone is listed: its interpreter would run anything else it is handed.
    auto started = testing::StartProgram(client, u"\\wait.exe", u"");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->result, 0u);
    EXPECT_EQ(started->error, device::ERROR_ACCESS_DENIED);

    // /bin/sh is added after the server started, and the same start now succeeds (result 1): the
    // server sees additions to the list made while it runs.
    ASSERT_TRUE(testing::AllowProgram(list, "/bin/sh"));
    started = testing::StartProgram(client, u"\\wait.exe", u"");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->result, 1u);
    // Rewritten in place while it runs, before the interpreter reaches the line.
    {
        const std::string rewritten = script.Rewritten();
        // Equal lengths make the pwrite replace the touch line byte for byte without moving
        // anything after it.
        ASSERT_EQ(rewritten.size(), std::string("touch '" + (scratch / "ALLOWED").string() + "'\n").size());
        // The file is opened on the host directly, not through the protocol, as any other writer
        // on the machine could.
        const int fd = ::open(device.Host("wait.exe").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, rewritten.data(), rewritten.size(), off_t(script.markerAt)),
                  ssize_t(rewritten.size()));
        ::close(fd);
    }
    // Creating the go-ahead file lets the waiting loop end and the interpreter read on.
    std::ofstream(script.go).put('\n');
    // Waits for either marker so that neither appearing fails the checks below instead of hanging
    // the test.
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
        return fs::exists(scratch / "ALLOWED") || fs::exists(scratch / "EVILED!");
    }));
    // The marker of the original line, and never the rewritten one, shows the program ran as it
    // was when its digest was checked.
    EXPECT_TRUE(fs::exists(scratch / "ALLOWED"));
    EXPECT_FALSE(fs::exists(scratch / "EVILED!"));
}

TEST_F(HostileClientTest, AWriterOnTheHostNeitherEndsTheServerNorSlipsItsBytesIn) {
    const fs::path marker = device.Scratch() / "writer-ran";
    const std::string agent = ReadAll(TOV_AGENT_PROGRAM);
    const std::string evil = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    device.WriteFile("tov_agent.exe", agent);
    const fs::path list = device.Scratch() / "programs.sha256";
    // Only /bin/sh is on the list; the agent of this build starts without being listed, as
    // OnlyAllowedProgramsStart shows.
    ASSERT_TRUE(testing::AllowProgram(list, "/bin/sh"));
    Start({"--allow-program", list.string()});

    // Opens the program for writing whenever the server holds a lease on a file (its check is
    // under way), and now and then anyway, and puts other bytes over its start or the agent's
    // back, while a client starts it.
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::atomic<long> leasesBroken{0};
    std::thread writer([&] {
        const std::string host = device.Host("tov_agent.exe").string();
        // The agent's own first bytes, as many as the evil script has, so writing them back
        // restores the start of the file.
        const std::string head = agent.substr(0, evil.size());
        // The start of a line of /proc/locks that shows an active read lease held by the server's
        // process; the spacing has to match that file's columns for find to hit.
        const std::string lease = "LEASE  ACTIVE    READ  " + std::to_string(server.Pid()) + " ";
        for (long round = 0; !stop.load(); ++round) {
            // /proc/locks is read every round; without a lease in sight, a write is still tried
            // once every 64 rounds.
            const bool leased = ReadAll("/proc/locks").find(lease) != std::string::npos;
            if (!leased && round % 64 != 0) continue;
            const int fd = ::open(host.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) continue;
            // An open for writing breaks the server's read lease, so each such open counts as one
            // lease broken.
            if (leased) ++leasesBroken;
            // Alternates by the parity of successful writes: evil bytes after an even count, the
            // agent's own head after an odd one, so the file is tampered with and restored in
            // turns.
            const std::string& bytes = writes % 2 ? head : evil;
            // A short write is not counted, so the parity only advances on whole writes.
            if (::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size())) {
                ++writes;
            }
            ::close(fd);
        }
    });
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    int answered = 0;
    for (int i = 0; i < 40; ++i) {
        const auto started = testing::StartProgram(client, u"\\tov_agent.exe", u"GetAgentVersion");
        // Only a missing answer ends the loop: a start refused because the file changed under its
        // check still counts as answered.
        if (!started) break;
        ++answered;

    }
    // The flag is set before join so the writer's loop ends and join returns.
    stop = true;
    writer.join();
    // RecordProperty puts the counts in the test's XML output, for seeing how often the race was
    // hit.
    RecordProperty("writes", std::to_string(writes.load()));
    RecordProperty("leases_broken", std::to_string(leasesBroken.load()));
    // All 40 starts answered, the process alive, a new client served, and no marker: writes on the
    // host neither ended the server nor ran.
    EXPECT_EQ(answered, 40);
    EXPECT_EQ(::kill(server.Pid(), 0), 0);
    EXPECT_TRUE(Answers(server.Address()));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(HostileClientTest, ARunningReadOnlyProgramIsNotReplaced) {
    const fs::path list = device.Scratch() / "programs.sha256";
    // Only the digest of /bin/sleep is on the list; the copy below starts because its bytes match.
    ASSERT_TRUE(testing::AllowProgram(list, "/bin/sleep"));
    const std::string sleep = ReadAll("/bin/sleep");
    device.WriteFile("sleep.exe", sleep);
    Start({"--allow-program", list.string()});
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    // The read-only attribute is set through the protocol, expected to succeed with result 1.
    ASSERT_EQ(client.Call(Request(Op::SetFileAttributes).Text(u"\\sleep.exe").U32(
                              device::FILE_ATTRIBUTE_READONLY))
                  ->result,
              1u);
    // The argument 30 keeps the program sleeping throughout the write attempt below.
    const auto started = testing::StartProgram(client, u"\\sleep.exe", u"30");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->result, 1u);
    // A successful start answers with three fields in order: process, thread and the host pid,
    // which the test uses to kill it.
    WireReader fields(started->fields);
    uint32_t process = 0, thread = 0, pid = 0;
    ASSERT_TRUE(fields.U32(process) && fields.U32(thread) && fields.U32(pid));

    // CREATE_ALWAYS would replace the running read-only program's contents.
    const auto opened = client.Call(
        testing::OpenRequest(u"\\sleep.exe", device::GENERIC_WRITE, device::CREATE_ALWAYS));
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->result, 0u);
    EXPECT_EQ(opened->error, device::ERROR_ACCESS_DENIED);
    // The host file still holds exactly the bytes of /bin/sleep.
    EXPECT_EQ(ReadAll(device.Host("sleep.exe")), sleep);
}

TEST_F(HostileClientTest, AFloodWithoutTheKeyFromOneAddressDoesNotKeepTheOwnerOut) {
    const fs::path keyFile = device.Scratch() / "key";
    std::ofstream(keyFile) << "0123456789abcdef-shared-secret\n";
    // The key file makes the server demand the key proof of every connection.
    Start({}, keyFile);

    // About 1,000 connections a second from 127.0.0.1; each stays open (the latest 256) until
    // the server closes it.
    std::atomic<bool> stop{false};
    std::atomic<long> flooded{0};
    std::thread flood([&] {
        std::string host;
        uint16_t port = 0;
        // The flood connects to the port the server actually bound, taken from its address.
        ParseAddress(server.Address(), host, port);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
        std::deque<int> open;
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Only connects that succeed are counted; every descriptor is kept in the queue and
            // closed later.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0) ++flooded;
            open.push_back(fd);
            if (open.size() > 256) {
                ::close(open.front());
                open.pop_front();
            }
            // Moving the deadline by a fixed step from a fixed start keeps the pace even when a
            // round runs late: the following sleeps are shorter until it catches up.
            next += std::chrono::milliseconds(1);  // the pace of the flood
            std::this_thread::sleep_until(next);
        }
        // Closes whatever the flood still holds once it stops.
        for (const int fd : open) ::close(fd);
    });
    // The owner, from 127.0.0.2, whose proof takes 20 ms to arrive.
    std::chrono::milliseconds slowest{0};
    int admitted = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        // From another source address than the flood, so the flood's per-source share of unproven
        // slots does not cover this client.
        RawClient keyed(server.Address(), true, "127.0.0.2");
        if (!keyed.Connected()) continue;
        // During this pause the owner's connection is still unproven while the flood goes on; it
        // is admitted only if its slot is not taken from it meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the network's delay
        // A failed step skips the attempt, so admitted counts only owners that proved the key and
        // got the root folder answered as a directory.
        if (!keyed.Authenticate(testing::KeyBytes("0123456789abcdef-shared-secret"))) continue;
        const auto answer = keyed.Call(Request(Op::GetFileAttributes).Text(u"\\"));
        if (!answer || answer->result != device::FILE_ATTRIBUTE_DIRECTORY) continue;
        ++admitted;
        // The slowest whole admission, from connect to answer, is recorded.
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
    }
    stop = true;
    flood.join();
    RecordProperty("flood_connections", std::to_string(flooded.load()));
    RecordProperty("slowest_admission_ms", std::to_string(slowest.count()));
    EXPECT_EQ(admitted, 10);
    // More than 100 counted connects show the flood actually ran during the attempts.
    EXPECT_GT(flooded.load(), 100);
}

TEST_F(HostileClientTest, AKeyedServerTakesNothingButTheTlsHandshake) {
    const fs::path keyFile = device.Scratch() / "key";
    std::ofstream(keyFile) << "0123456789abcdef-shared-secret\n";
    Start({}, keyFile);
    // A proof frame as version 1 took it (with flags or without), a request, a wrong key.
    const struct Case {
        const char* what;
        uint16_t op;
        uint16_t flags;
    } frames[] = {{"a version 1 proof", uint16_t(Op::Authenticate), 0},
                  {"a version 1 proof with flags", uint16_t(Op::Authenticate), 1},
                  {"a request", uint16_t(Op::GetFileAttributes), 0}};
    for (const Case& c : frames) {
        RawClient client(server.Address());
        ASSERT_TRUE(client.Connected());
        // The server announces from the start that a key proof is needed.
        EXPECT_TRUE(client.KeyRequired());
        WireWriter request;
        request.U16(c.op).U16(c.flags).Raw(std::array<std::byte, 32>{});
        // The frame goes out as it stands, without the proof the server expects first.
        ASSERT_TRUE(client.SendBody(request.Body()));
        // The server answers none of these frames.
        EXPECT_FALSE(client.Receive()) << c.what;
    }
    RawClient wrong(server.Address());
    ASSERT_TRUE(wrong.Connected());
    // A wrong key fails the proof, while the right one below succeeds and its client is served.
    EXPECT_FALSE(wrong.Authenticate(testing::KeyBytes("0123456789abcdef-another-secret")));
    RawClient right(server.Address());
    ASSERT_TRUE(right.Authenticate(testing::KeyBytes("0123456789abcdef-shared-secret")));
    EXPECT_EQ(right.Call(Request(Op::GetFileAttributes).Text(u"\\"))->result,
              device::FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(HostileClientTest, ANameThatIsNoUtf8IsNeitherListedNorReachable) {
    const fs::path requestLog = device.Scratch() / "requests.log";
    // The byte 0xFF makes the host name invalid UTF-8.
    device.WriteFile("a\xff.txt", "host");
    testing::TovDeviceProcess::Options options;
    options.requestLog = requestLog;
    TovDeviceTest::Start(options);
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    // The name as a client would see it if the invalid byte were replaced by U+FFFD.
    const std::u16string replaced = u"\\a\uFFFD.txt";
    const auto attributes = client.Call(Request(Op::GetFileAttributes).Text(replaced));
    ASSERT_TRUE(attributes);
    // 0xFFFFFFFF with ERROR_FILE_NOT_FOUND: the replaced name does not reach the host file.
    EXPECT_EQ(attributes->result, 0xFFFFFFFFu);
    EXPECT_EQ(attributes->error, device::ERROR_FILE_NOT_FOUND);
    const auto deleted = client.Call(Request(Op::DeleteFile).Text(replaced));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->result, 0u);
    // CREATE_ALWAYS under the replaced name may make a new file, but the host file keeps its
    // contents "host".
    const auto opened = client.Call(
        testing::OpenRequest(replaced, device::GENERIC_WRITE, device::CREATE_ALWAYS));
    ASSERT_TRUE(opened);
    EXPECT_EQ(ReadAll(device.Host("a\xff.txt")), "host");
    const auto found = client.Call(Request(Op::FindFirstFile).Text(u"\\a*"));
    ASSERT_TRUE(found);
    // A search that finds something must list only the new empty file, under the replaced name;
    // the host file never appears.
    if (found->result == 1) {
        // Only the file this client made under the replaced name, under that name.
        WireReader fields(found->fields);
        uint32_t handle = 0;
        FindEntry entry;
        ASSERT_TRUE(fields.U32(handle) && fields.Entry(entry));
        EXPECT_EQ(entry.name, u"a\uFFFD.txt");
        EXPECT_EQ(entry.size, 0u);
    }
    // The request log carries each request's error code.
    const std::string log = ReadAll(requestLog);
    // 4294967295 is the 0xFFFFFFFF of the attribute request and 2 is ERROR_FILE_NOT_FOUND, so the
    // log carries that request's error.
    EXPECT_NE(log.find("result 4294967295, error 2"), std::string::npos) << log;
}

TEST_F(HostileClientTest, AProgramListOnlyRootMayReadStillCountsAfterTheSwitch) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
    const fs::path list = device.Scratch() / "root-only.sha256";
    ASSERT_TRUE(testing::AllowProgram(list, "/bin/true"));
    // Mode 0600 on a root-owned list: once the server is nobody it can no longer read it.
    fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write);
    device.WriteFile("true.exe", ReadAll("/bin/true"));
    // Execute permission for others lets nobody pass through the scratch folder to the device
    // files.
    fs::permissions(device.Scratch(), fs::perms::others_exec, fs::perm_options::add);
    Start({"--user", "nobody", "--allow-program", list.string()});
    RawClient client(server.Address());
    ASSERT_TRUE(client.Connected());
    const auto started = testing::StartProgram(client, u"\\true.exe", u"");
    ASSERT_TRUE(started);
    // The start succeeds although nobody cannot read the list, so its entries reached the server
    // before the switch.
    EXPECT_EQ(started->result, 1u) << started->error;
}

}  // namespace
}  // namespace rapi
