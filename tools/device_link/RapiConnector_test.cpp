/*
 * Exercises RapiConnector against a real device server that the RemoteDeviceTest fixture starts on
 * a temporary device root, then checks the results in the host folder behind that root. Copy
 * progress callbacks receive an integer context that the helpers below cast back to a ProgressLog,
 * ServerKiller or Shared object, so each object must outlive the copy it is handed to. Local
 * writes the source files into the scratch folder, and ReadHost and device.Host read back what the
 * server wrote. Most tests call StartServer before connecting, so the connector finds the address
 * that StartServer publishes.
 */
#include "tools/device_link/RapiConnector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "rapi/testing/SocketWatch.h"
#include "tools/device_link/RemoteDeviceFixture_test.h"

namespace {

namespace fs = std::filesystem;

// True only when stat succeeds and none of the owner, group or other write bits (0222) is set; a
// path that cannot be stat'ed counts as not read-only.
bool IsReadOnlyOnHost(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

// Collects every progress call of one copy, so a test can check the count and the exact (chunk,
// done, total) triple of each call.
struct ProgressLog {
    std::vector<std::array<uint64_t, 3>> calls;
    int cancelAt = -1;  // the call that answers false
};

// Records the call, then answers false only at the zero-based call whose index equals cancelAt;
// the default of -1 never matches, so the copy is never cancelled. With cancelAt 1, the first call
// answers true and the second answers false.
bool RecordProgress(uint64_t chunk, uint64_t done, uint64_t total, uintptr_t context) {
    auto* log = reinterpret_cast<ProgressLog*>(context);
    log->calls.push_back({chunk, done, total});
    return static_cast<int>(log->calls.size()) - 1 != log->cancelAt;
}

// Kills the server at the first chunk of a copy, as if the device were pulled out.
struct ServerKiller {
    // Not owned; the fixture's server outlives each copy that uses the killer.
    rapi::testing::TovDeviceProcess* server;
    int calls = 0;
    // The chunk after which the server is killed, counted from 0.
    int killAt = 0;

    // Kills the server exactly once, on the call whose zero-based index equals killAt, and never
    // cancels the copy itself, so any failure comes from the vanished server. With killAt 3, the
    // fourth call kills it.
    static bool OnChunk(uint64_t, uint64_t, uint64_t, uintptr_t context) {
        auto* killer = reinterpret_cast<ServerKiller*>(context);
        if (killer->calls++ == killer->killAt) killer->server->Kill();
        return true;
    }
    // Passed as the progress context; OnChunk casts it back, so the killer must stay alive until
    // the copy returns.
    uintptr_t Context() { return reinterpret_cast<uintptr_t>(this); }
};

// Makes a deterministic byte sequence from each index, so a wrong offset or a lost chunk shows up
// as a mismatch. For i = 8: 8*131 + 8/7 = 1049, and 1049 & 0xFF = 25.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

class RapiConnectorTest : public RemoteDeviceTest {
protected:
    // A local file in the scratch folder (not on the device).
    std::string Local(const std::string& name, const std::string& bytes) {
        // Writes into the scratch folder, which is separate from the device files the server
        // serves.
        const fs::path path = device.Scratch() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

TEST_F(RapiConnectorTest, ConnectsToTheServerAndNotToAPortWithoutOne) {
    StartServer();
    RapiConnector connector;
    EXPECT_FALSE(connector.IsConnected());
    EXPECT_TRUE(connector.Connect());
    EXPECT_TRUE(connector.IsConnected());

    // The address is kept before the stop, so a second connector can be pointed at a port where
    // nothing listens any more.
    const std::string address = server.Address();
    ASSERT_EQ(server.Stop(), 0);
    rapi::testing::ScopedServerAddress nobody(address);
    const auto start = std::chrono::steady_clock::now();
    RapiConnector refused;
    EXPECT_FALSE(refused.Connect());
    EXPECT_FALSE(refused.IsConnected());
    // A refused connection must fail fast instead of waiting out a long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // Not connected: every copy and run says so.
    EXPECT_EQ(refused.CopyToDevice(Local("a", "x"), u"\\a"), RapiConnector::kNotConnected);
    EXPECT_EQ(refused.RunAgent(u"\\tov_agent.exe", u"GetMountPoints "),
              RapiConnector::kNotConnected);
    // With no connection, ReadAgentOutput returns the literal text "<error>" rather than an empty
    // string.
    EXPECT_EQ(refused.ReadAgentOutput(), "<error>");
}

TEST_F(RapiConnectorTest, ProvesTheKeyTheServerAsksFor) {
    // Both the server and the accepted client read the same key file, so they share the key.
    const fs::path keyFile = device.Scratch() / "key";
    std::ofstream(keyFile) << "a shared key of the device server\n";
    rapi::testing::TovDeviceProcess::Options options;
    options.keyFile = keyFile;
    ASSERT_TRUE(server.Start(device.Root(), options));
    {
        // Scoped so the keyed address is dropped before the wrong-key attempts below.
        rapi::testing::ScopedServerAddress keyed(server.Address(), keyFile.string());
        RapiConnector connector;
        EXPECT_TRUE(connector.Connect());
        EXPECT_EQ(connector.CopyToDevice(Local("a", "x"), u"\\a"), RapiConnector::kDone);
    }
    const fs::path wrongKey = device.Scratch() / "wrong";
    std::ofstream(wrongKey) << "not the key of the device server\n";
    // Tries a key file with different content, then an empty key, and expects each connect to
    // fail.
    for (const std::string& key : {wrongKey.string(), std::string()}) {
        // On a thread of its own: a thread that is connected would keep its connection.
        std::thread([&] {
            rapi::testing::ScopedServerAddress keyed(server.Address(), key);
            RapiConnector connector;
            EXPECT_FALSE(connector.Connect()) << key;
        }).join();
    }
}

// The user chooses the device, thinks longer than the server keeps an idle connection, then
// installs: the copy goes through as if nothing had happened.
TEST_F(RapiConnectorTest, CopiesAfterTheServerClosedTheIdleConnection) {
    // The server drops a connection after one second of idleness, with the value passed as its
    // idle-timeout argument.
    StartServer({}, {"--idle-timeout", "1"});
    // Takes the set of open sockets before connecting, so NewSocket can pick out the one socket
    // that Connected opens.
    const std::set<int> before = rapi::testing::OpenSockets();
    auto connector = Connected();
    const int connection = rapi::testing::NewSocket(before);
    ASSERT_GE(connection, 0);
    EXPECT_FALSE(connector->FileExists(u"\\map.dat"));
    // Waits until the server has closed that socket, so the copy below starts on a connection that
    // is already dead.
    ASSERT_TRUE(rapi::testing::WaitForPeerClose(connection));

    const std::string bytes = Pattern(100000);
    // The test expects the copy to succeed even though its connection was closed by the peer.
    EXPECT_EQ(connector->CopyToDevice(Local("map.dat", bytes), u"\\map.dat"),
              RapiConnector::kDone);
    EXPECT_EQ(ReadHost("map.dat"), bytes);
    EXPECT_TRUE(connector->FileExists(u"\\map.dat"));
}

TEST_F(RapiConnectorTest, AMissingOrForeignLibraryMakesTheDeviceUnavailable) {
    StartServer();
    // One path that does not exist, and one real library that has none of the Remote API entry
    // points; each must leave the API unavailable.
    for (const char* library : {"/nonexistent/librapi.so", "libm.so.6"}) {
        SetRemoteApiLibrary(library);
        LoadRemoteApi();
        EXPECT_FALSE(IsRemoteApiAvailable()) << library;
        RapiConnector connector;
        // Connect and FileExists must answer false without a usable table, rather than call
        // through missing entries.
        EXPECT_FALSE(connector.Connect()) << library;
        EXPECT_FALSE(connector.FileExists(u"\\a")) << library;
    }
    // Loads the real client library again, so later tests in the process see an available API.
    SetRemoteApiLibrary(TOV_RAPI_LIBRARY);
    LoadRemoteApi();
    EXPECT_TRUE(IsRemoteApiAvailable());
}

TEST_F(RapiConnectorTest, CopiesToTheDeviceMakingFoldersAndLeavingFilesReadOnly) {
    StartServer();
    // The card folder exists beforehand, while A, A/B and App must be created by the copies.
    device.MakeFolder("Storage Card");
    auto connector = Connected();
    // Two whole writes and a piece.
    constexpr uint64_t kSize = 2 * RapiConnector::kWriteChunk + 3392;
    // With kSize equal to two chunks plus 3392 bytes, every copy below reports three progress
    // calls: chunk, chunk, then 3392.
    const std::string bytes = Pattern(kSize);
    struct Case {
        const char* localName;
        std::u16string devicePath;
        const char* hostPath;
        bool readOnly;
    } cases[] = {
        {"map.dat", u"\\Storage Card\\A\\B\\c.dat", "Storage Card/A/B/c.dat", true},
        {"map2.dat", u"/Storage Card/A/d.dat", "Storage Card/A/d.dat", true},
        {"cvars.bin", u"\\Storage Card\\App\\settings.dat", "Storage Card/App/settings.dat", false},
        {"x-cvars.bin.tmp", u"\\Storage Card\\App\\other", "Storage Card/App/other", false},
    };
    for (const Case& c : cases) {
        ProgressLog log;
        EXPECT_EQ(connector->CopyToDevice(Local(c.localName, bytes), c.devicePath, RecordProgress,
                                          reinterpret_cast<uintptr_t>(&log)),
                  RapiConnector::kDone)
            << c.hostPath;
        // The bytes must land whole and in order at the expected host path.
        EXPECT_EQ(ReadHost(c.hostPath), bytes) << c.hostPath;
        EXPECT_EQ(IsReadOnlyOnHost(device.Host(c.hostPath)), c.readOnly) << c.hostPath;
        // Writes of a whole chunk; the running total and the size in every call.
        constexpr uint64_t kChunk = RapiConnector::kWriteChunk;
        ASSERT_EQ(log.calls.size(), 3u);
        // The first call reports one whole chunk, a running total of one chunk, and the full size.
        EXPECT_EQ(log.calls[0], (std::array<uint64_t, 3>{kChunk, kChunk, kSize}));
        // The last call reports the 3392-byte tail, and its running total reaches the full size.
        EXPECT_EQ(log.calls[2], (std::array<uint64_t, 3>{3392, kSize, kSize}));
    }
    // A file an earlier copy left read-only is replaced.
    const std::string newer = Pattern(10);
    // Overwrites c.dat, which the first case left read-only, with a 10-byte file.
    EXPECT_EQ(connector->CopyToDevice(Local("map.dat", newer), u"\\Storage Card\\A\\B\\c.dat"),
              RapiConnector::kDone);
    EXPECT_EQ(ReadHost("Storage Card/A/B/c.dat"), newer);
}

TEST_F(RapiConnectorTest, CopiesAZeroByteFileWithOneEmptyChunk) {
    StartServer();
    auto connector = Connected();
    ProgressLog log;
    EXPECT_EQ(connector->CopyToDevice(Local("empty", ""), u"\\empty.dat", RecordProgress,
                                      reinterpret_cast<uintptr_t>(&log)),
              RapiConnector::kDone);
    EXPECT_TRUE(fs::exists(device.Host("empty.dat")));
    EXPECT_EQ(fs::file_size(device.Host("empty.dat")), 0u);
    // Even an empty copy reports progress exactly once, with chunk, done and total all zero.
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], (std::array<uint64_t, 3>{0, 0, 0}));
}

TEST_F(RapiConnectorTest, CopyFailuresAndCancellation) {
    StartServer();
    auto connector = Connected();
    // A source that cannot be opened fails before anything is created on the device.
    EXPECT_EQ(connector->CopyToDevice((device.Scratch() / "missing").string(), u"\\a"),
              RapiConnector::kSourceUnreadable);
    // The '|' in the device name makes the file creation fail, and the copy returns kCannotCreate.
    EXPECT_EQ(connector->CopyToDevice(Local("a", "x"), u"\\bad|name"), RapiConnector::kCannotCreate);
    ProgressLog log;
    // The second progress call answers false, and no further call may follow the cancellation:
    // exactly two are recorded.
    log.cancelAt = 1;
    EXPECT_EQ(connector->CopyToDevice(Local("big", Pattern(3 * RapiConnector::kWriteChunk)),
                                      u"\\big", RecordProgress,
                                      reinterpret_cast<uintptr_t>(&log)),
              RapiConnector::kCancelled);
    EXPECT_EQ(log.calls.size(), 2u);

    device.WriteFile("from.dat", Pattern(300000));
    ProgressLog readLog;
    // A read from the device cancelled at its first progress call must fail, with no call after
    // the refusal.
    readLog.cancelAt = 0;
    EXPECT_FALSE(connector->CopyFromDevice(u"\\from.dat", (device.Scratch() / "got").string(),
                                           RecordProgress, reinterpret_cast<uintptr_t>(&readLog)));
    EXPECT_EQ(readLog.calls.size(), 1u);
}

TEST_F(RapiConnectorTest, CopiesFromTheDeviceAndKeepsTheLocalFileWhenTheDeviceHasNone) {
    StartServer();
    auto connector = Connected();
    const std::string bytes = Pattern(140000);
    device.WriteFile("Storage Card/db/packages", bytes);
    ProgressLog log;
    const std::string local = (device.Scratch() / "packages").string();
    // The device path is spelled with different letter case from the host path, and the test
    // expects the file to be found anyway.
    EXPECT_TRUE(connector->CopyFromDevice(u"\\storage card\\DB\\packages", local, RecordProgress,
                                          reinterpret_cast<uintptr_t>(&log)));
    std::ifstream in(local, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    ASSERT_EQ(log.calls.size(), 3u);
    // The third and last call carries 140000 - 131072 = 8928 bytes, so the first two calls
    // together carried 131072 bytes.
    EXPECT_EQ(log.calls[2], (std::array<uint64_t, 3>{140000 - 131072, 140000, 140000}));

    const std::string kept = Local("kept", "local copy");
    // When the device has no such file, the copy fails and the local file keeps its earlier
    // content.
    EXPECT_FALSE(connector->CopyFromDevice(u"\\no such file", kept));
    std::ifstream keptIn(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptIn), {}), "local copy");
}

TEST_F(RapiConnectorTest, ListsFilesAndFoldersWithMoreThanTheFolderAttribute) {
    StartServer();
    device.WriteFile("dir/a.txt", "a");
    device.WriteFile("dir/b.fpak", "b");
    device.MakeFolder("dir/plain");
    device.MakeFolder("dir/locked");
    // Removing every write bit makes "locked" a read-only folder, in contrast to "plain".
    fs::permissions(device.Host("dir/locked"), fs::perms::owner_write | fs::perms::group_write |
                                                   fs::perms::others_write,
                    fs::perm_options::remove);
    auto connector = Connected();
    // The same folder spelled with backslashes, in upper case with a trailing separator, and with
    // forward slashes must list identically.
    for (const std::u16string& folder : {std::u16string(u"\\dir"), std::u16string(u"\\DIR\\"),
                                         std::u16string(u"/dir/")}) {
        auto names = connector->ListFiles(folder);
        std::sort(names.begin(), names.end());
        // The plain folder is expected to be left out, while the read-only folder is listed
        // alongside the two files.
        EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"b.fpak", u"locked"}));
    }
    EXPECT_TRUE(connector->ListFiles(u"\\no such folder").empty());
    // Gives the owner write permission back, undoing the change above.
    fs::permissions(device.Host("dir/locked"), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(RapiConnectorTest, ProbesAndDeletesReadOnlyFiles) {
    StartServer();
    auto connector = Connected();
    ASSERT_EQ(connector->CopyToDevice(Local("f", "data"), u"\\Folder\\f.dat"), RapiConnector::kDone);
    // The probe ignores letter case, and a folder is not reported as an existing file.
    EXPECT_TRUE(connector->FileExists(u"\\folder\\F.DAT"));
    EXPECT_FALSE(connector->FileExists(u"\\folder"));
    EXPECT_TRUE(connector->DeleteFile(u"\\Folder\\f.dat"));
    EXPECT_FALSE(fs::exists(device.Host("Folder/f.dat")));
    EXPECT_FALSE(connector->FileExists(u"\\Folder\\f.dat"));
    // Deleting the same file a second time fails, because it is already gone.
    EXPECT_FALSE(connector->DeleteFile(u"\\Folder\\f.dat"));
}

TEST_F(RapiConnectorTest, AServerThatStopsMidCopyFailsTheCopyCleanly) {
    StartServer();
    auto connector = Connected();
    // Killed after the fourth write: within the window of unconfirmed writes, so several are
    // in flight.
    ServerKiller killer{&server, 0, 3};
    // 16 MiB is enough to leave many writes still to come when the server dies.
    const std::string bytes = Pattern(16 << 20);
    EXPECT_EQ(connector->CopyToDevice(Local("big", bytes), u"\\big.dat",
                                      &ServerKiller::OnChunk, killer.Context()),
              RapiConnector::kWriteFailed);
    // At least the four calls up to the kill were made; more may follow for writes that were
    // already under way.
    EXPECT_GE(killer.calls, 4);
    EXPECT_LT(fs::file_size(device.Host("big.dat")), bytes.size());
    // With the server gone, both the read back and the probe fail rather than hang.
    EXPECT_FALSE(connector->CopyFromDevice(u"\\big.dat", (device.Scratch() / "back").string()));
    EXPECT_FALSE(connector->FileExists(u"\\big.dat"));
}

TEST_F(RapiConnectorTest, ReadingFromAVanishingServerIsAFailedCopy) {
    StartServer();
    device.WriteFile("big.dat", Pattern(1 << 20));
    auto connector = Connected();
    // killAt defaults to 0, so the server dies at the first progress call of the read.
    ServerKiller killer{&server};
    EXPECT_FALSE(connector->CopyFromDevice(u"\\big.dat", (device.Scratch() / "back").string(),
                                           &ServerKiller::OnChunk, killer.Context()));
    // Exactly one call: the read stops at the first failure after the server is gone.
    EXPECT_EQ(killer.calls, 1);
}

TEST_F(RapiConnectorTest, TwoConnectionsWorkAtOnce) {
    StartServer();
    device.WriteFile("Storage Card/listed.txt", "x");
    // One thread holds its device file open in the middle of a copy while a second thread,
    // on its own connection, lists and probes; then the first one finishes.
    std::mutex lock;
    std::condition_variable changed;
    bool firstHolding = false;
    bool secondDone = false;
    // Bundles pointers to the test's locals, because a plain function-like lambda without captures
    // can only reach them through the context integer.
    struct Shared {
        std::mutex* lock;
        std::condition_variable* changed;
        bool* firstHolding;
        bool* secondDone;
        int calls = 0;
    } shared{&lock, &changed, &firstHolding, &secondDone};
    // On its first call, the callback publishes firstHolding and then blocks with the device file
    // open until the second thread is done. It returns wait_for's result, so a 60-second timeout
    // cancels the copy instead of hanging.
    const auto waitForSecond = [](uint64_t, uint64_t, uint64_t, uintptr_t context) {
        auto* s = reinterpret_cast<Shared*>(context);
        if (s->calls++ == 0) {
            std::unique_lock guard(*s->lock);
            *s->firstHolding = true;
            s->changed->notify_all();
            return s->changed->wait_for(guard, std::chrono::seconds(60),
                                        [s] { return *s->secondDone; });
        }
        return true;
    };
    const std::string bytes = Pattern(300000);
    const std::string local = Local("first", bytes);
    int firstResult = 0;
    // The first thread copies on its own connection; an ASSERT failure here ends only this lambda,
    // and firstResult then stays 0.
    std::thread first([&] {
        RapiConnector connector;
        ASSERT_TRUE(connector.Connect());
        firstResult = connector.CopyToDevice(local, u"\\Storage Card\\first.dat", waitForSecond,
                                             reinterpret_cast<uintptr_t>(&shared));
    });
    // The second thread waits until the first is parked inside its copy, then uses a separate
    // connector while that file is still open.
    std::thread second([&] {
        {
            std::unique_lock guard(lock);
            changed.wait_for(guard, std::chrono::seconds(60), [&] { return firstHolding; });
        }
        RapiConnector connector;
        EXPECT_TRUE(connector.Connect());
        // Two entries are expected, because the first copy has already created first.dat.
        EXPECT_EQ(connector.ListFiles(u"\\Storage Card").size(), 2u);  // listed.txt, first.dat
        EXPECT_TRUE(connector.FileExists(u"\\Storage Card\\listed.txt"));
        std::lock_guard guard(lock);
        secondDone = true;
        changed.notify_all();
    });
    // Joins the second thread first: it is the one that releases the first thread's wait.
    second.join();
    first.join();
    EXPECT_EQ(firstResult, RapiConnector::kDone);
    EXPECT_EQ(ReadHost("Storage Card/first.dat"), bytes);
}

}  // namespace
