// tovctl run as a program against an update server in this process.

#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "quorvalib/files/Md5.h"
#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "quorvalib/network/http/testing/TestHttpServer.h"
#include "tools/tovctl/TovctlFixture_test.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
using quorvalib::network::http::testing::FlakyHttpServer;
using quorvalib::network::http::testing::FlakyResponse;
using quorvalib::network::http::testing::TestHttpServer;
using quorvalib::network::http::testing::TestResponse;

// Waits, with a generous bound, for the server's first file request whose path contains a
// text. `action` runs in that request's handler before it is answered; with `hold` the request
// waits until Release() (or the end of the test).
class FileRequestGate {
public:
    // The state sits in a shared_ptr so that both the gate and the observer it installs on the
    // server own it.
    FileRequestGate(update_server::UpdateServer& server, std::string match, bool hold,
                    std::function<void()> action = {})
        : server_(server), state_(std::make_shared<State>()) {
        state_->match = std::move(match);
        state_->hold = hold;
        state_->action = std::move(action);
        // The server calls a copy of the observer outside its lock, so a held request can still be
        // waking up inside it after the gate is gone: the observer owns the state it touches.
        server_.SetFileRequestObserver([state = state_](const std::string& path) {
            std::unique_lock guard(state->lock);
            if (path.find(state->match) == std::string::npos) return;
            if (state->seen) {
                ++state->later;
                return;
            }
            if (state->action) state->action();
            state->seen = true;
            state->changed.notify_all();
            // The wait releases the lock, which lets Release() take it, clear hold and wake this
            // handler. With hold false the handler does not wait at all.
            state->changed.wait(guard, [&state] { return !state->hold; });
        });
    }
    // Release comes first, so a handler held on the server is woken before the observer is
    // removed.
    ~FileRequestGate() {
        Release();
        server_.SetFileRequestObserver(nullptr);
    }
    // The result is false only when no matching request arrives within 120 seconds. A request seen
    // before this call satisfies the predicate at once.
    bool WaitSeen() {
        std::unique_lock guard(state_->lock);
        return state_->changed.wait_for(guard, std::chrono::seconds(120),
                                        [this] { return state_->seen; });
    }
    // Matching requests that reached the server after the first.
    int Later() {
        std::lock_guard guard(state_->lock);
        return state_->later;
    }
    // hold is never set again. Releasing before the first match lets that request pass without
    // being held.
    void Release() {
        std::lock_guard guard(state_->lock);
        state_->hold = false;
        state_->changed.notify_all();
    }

private:
    // seen, later and hold are read and written only under the lock. The condition variable serves
    // both the waiting test and the held handler.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::string match;
        bool seen = false;
        int later = 0;
        bool hold = false;
        std::function<void()> action;
    };
    update_server::UpdateServer& server_;
    const std::shared_ptr<State> state_;
};


TEST_F(TovctlTest, SynchronizeInstallUpdateAndRemove) {
    Outcome sync = Run({"sync"});
    EXPECT_SUCCESS(sync);
    // The server offers two packages. The map lists under Maps > Europe, and the navigator is also
    // listed.
    EXPECT_NE(sync.out.find("2 packages offered"), std::string::npos) << sync.out;

    Outcome list = Run({"list"});
    EXPECT_SUCCESS(list);
    EXPECT_NE(list.out.find("Maps\n  Europe\n    map-cz "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("navigator"), std::string::npos) << list.out;

    Outcome install = Run({"install", "map-cz"});
    EXPECT_SUCCESS(install);
    // Installing only the map also brings in the mandatory navigator, so its binary and config
    // land in the data folder. No partial download is left behind.
    EXPECT_NE(install.out.find("navigator 1.0 is mandatory: added"), std::string::npos);
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), RepositoryFixture::kMapV1);
    EXPECT_EQ(ReadFile(data_ / "navigator.bin"), RepositoryFixture::kAppBinary);
    EXPECT_EQ(ReadFile(data_ / "config/defaults.cfg"), RepositoryFixture::kAppConfig);
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});

    Outcome installed = Run({"list", "--installed"});
    EXPECT_SUCCESS(installed);
    EXPECT_NE(installed.out.find("map-cz"), std::string::npos) << installed.out;

    // A second edition of the map in the repository shows up as an update only after the next
    // sync.
    repo_.AddMap("2.0", "map of Czechia, second edition");
    EXPECT_SUCCESS(Run({"sync"}));
    Outcome offered = Run({"list"});
    EXPECT_NE(offered.out.find("update for 1.0"), std::string::npos) << offered.out;
    Outcome update = Run({"install", "map-cz"});
    EXPECT_SUCCESS(update);
    EXPECT_NE(update.out.find("map-cz 1.0 is replaced by 2.0"), std::string::npos) << update.out;
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), "map of Czechia, second edition");

    Outcome status = Run({"status"});
    EXPECT_SUCCESS(status);
    EXPECT_NE(status.out.find("2 installed"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("idle"), std::string::npos) << status.out;

    // A repeated install of the newest version changes nothing and reports "Nothing to do".
    Outcome again = Run({"install", "map-cz"});
    EXPECT_SUCCESS(again);
    EXPECT_NE(again.out.find("Nothing to do"), std::string::npos) << again.out;

    // Removing the map leaves the navigator in place. A second removal of the same map fails with
    // exit 1 and "not installed".
    EXPECT_SUCCESS(Run({"remove", "map-cz"}));
    EXPECT_FALSE(Installed("maps/cz.map"));
    EXPECT_TRUE(Installed("navigator.bin"));
    Outcome left = Run({"list", "--installed"});
    EXPECT_EQ(left.out.find("map-cz"), std::string::npos) << left.out;

    Outcome missing = Run({"remove", "map-cz"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("not installed"), std::string::npos) << missing.err;
}

// Waits, with a generous bound, until something is written to a file of a folder.
bool WaitForWrite(const std::string& folder, const std::string& name) {
    // IN_MODIFY on the folder reports writes to the files inside it, each event naming its file.
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MODIFY) < 0) return false;
    bool written = false;
    alignas(inotify_event) char buffer[4096];
    while (!written) {
        pollfd wait{watch, POLLIN, 0};
        // A timeout or a poll error ends the loop, and the result stays false.
        if (poll(&wait, 1, 120000) <= 0) break;
        // One read can return several events. Each takes sizeof(inotify_event) plus its name
        // length, which the walk below steps over.
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Only events that carry a name, that is, ones about a file inside the folder, are
            // compared.
            if (event->len > 0 && name == event->name) written = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    return written;
}

TEST(TovctlResume, ADownloadKilledWithTheProgramGoesOnInTheNextRun) {
    std::string body(300000, ' ');
    // The pattern is not constant. For example i=0 gives 'a', i=1 gives 'a'+13='n', and i=2 gives
    // 'a' again, so a resumed download that got its offset wrong would fail the checksum.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 13 % 26);
    FlakyHttpServer files;
    TestHttpServer catalogue;
    ASSERT_TRUE(files.Running() && catalogue.Running());
    // The first request is answered with the stalling response and the next one with the whole
    // body. The last check of the test shows that the stall sends 200000 body bytes.
    files.Serve("/cz.map", {FlakyResponse::Stall(body, 200000), FlakyResponse::Answer(body)});
    catalogue.Serve(
        "/catalogue",
        TestResponse::Body(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates version=\"1\"><groups>"
            "<group name=\"maps\" type=\"map\"><display-name xml:lang=\"en\">Maps"
            "</display-name></group></groups><packages><package name=\"map-cz\" version=\"1\" "
            "type=\"map\"><display-name xml:lang=\"en\">Czechia</display-name><size>" +
            std::to_string(body.size()) + "</size><in-group>maps</in-group><file><path "
            "dstdir=\"maps\">cz.map</path><checksum>" + Md5::Of(body).HexDigest().str() +
            "</checksum><url>" + files.Url("/cz.map") + "</url></file></package></packages>"
            "</updates>"));
    TestTempFolder data;
    const std::vector<std::string> options = {"--data", data.Path(), "--server",
                                              catalogue.Url("/catalogue")};
    auto with = [&](std::vector<std::string> command) {
        command.insert(command.begin(), options.begin(), options.end());
        return command;
    };
    EXPECT_SUCCESS(TovctlProcess(with({"sync"})).Wait());
    // inotify_add_watch needs the folder to exist, so it is made before the install creates it.
    std::filesystem::create_directories(data / "maps");
    {
        TovctlProcess killed(with({"install", "map-cz"}));
        // The kill comes only after the partial file "cz.map~" has been written to, so the next
        // run has something to resume.
        ASSERT_TRUE(WaitForWrite(data / "maps", "cz.map~"));
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait().exit, 128 + SIGKILL);
    }
    // kept is the resume offset. If it were 150000, the second request would carry
    // "bytes=150000-", and the server would have sent 200000 + 300000 - 150000 = 350000 body bytes
    // in all.
    const uint64_t kept = std::filesystem::file_size(data / "maps/cz.map~");
    ASSERT_GT(kept, 0u);

    EXPECT_SUCCESS(TovctlProcess(with({"install", "map-cz"})).Wait());
    EXPECT_EQ(ReadFile(data / "maps/cz.map"), body);
    const auto requests = files.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(files.BodyBytesSent(), 200000 + body.size() - kept);
}

// Exit code 2 belongs to usage errors only, such as no command, an unknown command, a missing
// package name or an unknown option. A well-formed command that fails exits 1.
TEST_F(TovctlTest, UsageErrorsAreNotFailedOperations) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"frobnicate"}, {"install"}, {"list", "-x"}}) {
        Outcome outcome = TovctlProcess(arguments).Wait();
        EXPECT_EQ(outcome.exit, 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(outcome.err.find("usage: tovctl"), std::string::npos);
    }
    Outcome unknown = Run({"install", "no-such-package"});
    EXPECT_EQ(unknown.exit, 1);
    EXPECT_NE(unknown.err.find("no package named 'no-such-package'"), std::string::npos);
}

TEST_F(TovctlTest, UnreachableServerFailsTheSyncWithTheDownloadCode) {
    const std::string url = server_.BaseUrl() + "/";
    server_.Stop();
    // The server was stopped after its URL was taken, so the sync meets a closed port.
    Outcome sync = TovctlProcess({"--data", data_.Path(), "--server", url, "sync"}).Wait();
    EXPECT_EQ(sync.exit, 1);
    EXPECT_NE(sync.err.find("sync failed with code 6"), std::string::npos) << sync.err;
}

TEST_F(TovctlTest, UnservedPlatformShowsTheServersText) {
    // The repository serves only palmos, so the sync fails and shows the server's text naming the
    // platform it was asked for.
    WriteFile(repo_ / "repository.ini", "[repository]\nplatforms = palmos\n");
    Outcome sync = Run({"sync"});
    EXPECT_EQ(sync.exit, 1);
    EXPECT_NE(sync.err.find("code 23: This update server has no packages for platform 'wince'"),
              std::string::npos)
        << sync.err;
}

TEST_F(TovctlTest, CorruptFileOnTheServerFailsWithTheIntegrityCode) {
    EXPECT_SUCCESS(Run({"sync"}));
    // As long as the map the catalogue describes (a longer body is cut at the declared size).
    const std::string map = ReadFile(repo_ / "maps/cz/1.0/cz.map");
    // The file keeps its length and only its bytes change to '?', so only the checksum can reject
    // it.
    WriteFile(repo_ / "maps/cz/1.0/cz.map", std::string(map.size(), '?'));
    Outcome install = Run({"install", "map-cz"});  // checked twice, the second after 20 s
    EXPECT_EQ(install.exit, 1);
    EXPECT_NE(install.err.find("install failed with code 19: file integrity check failed"),
              std::string::npos)
        << install.err;
    EXPECT_FALSE(Installed("maps/cz.map"));
    // The rejected download is deleted; the application, checked before the map, landed while
    // the map was downloading and stays installed.
    EXPECT_FALSE(Installed("maps/cz.map~"));
    // Neither the final map nor its partial file remains. The status line that follows counts only
    // the navigator.
    EXPECT_EQ(PartialFiles().size(), 0u);
    EXPECT_EQ(ReadFile(data_ / "navigator.bin"), RepositoryFixture::kAppBinary);
    Outcome status = Run({"status"});
    EXPECT_SUCCESS(status);
    EXPECT_NE(status.out.find("1 installed, 0 downloaded"), std::string::npos) << status.out;
}

TEST_F(TovctlTest, ServerStoppedMidwayFailsWithTheDownloadCodeAndALaterRunSucceeds) {
    EXPECT_SUCCESS(Run({"sync"}));
    const int port = server_.Port();
    Outcome install;
    {
        // The server is told to stop while it answers the install's first file (the
        // application's files come before the map, one at a time): that one is still sent,
        // the files after it find no server, though its threads run until the install ends.
        FileRequestGate gate(server_, "/", false, [this] { server_.RequestStop(); });
        TovctlProcess process(Arguments({"install", "map-cz"}));
        ASSERT_TRUE(gate.WaitSeen());
        install = process.Wait();  // a refused download is tried again after 20 s
        // Later() counts matching requests that reached the server after the first. Zero means
        // nothing was served after the stop was asked for.
        EXPECT_EQ(gate.Later(), 0) << "a stopping server answered a file request";
        server_.Stop();
    }
    EXPECT_EQ(install.exit, 1);
    EXPECT_NE(install.err.find("install failed with code 6: download failed"), std::string::npos)
        << install.err;

    // The server comes back on the port it had, so the same address answers the second install.
    ASSERT_TRUE(server_.Start("127.0.0.1", port)) << server_.Error();
    EXPECT_SUCCESS(Run({"install", "map-cz"}));
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), RepositoryFixture::kMapV1);
    EXPECT_EQ(ReadFile(data_ / "navigator.bin"), RepositoryFixture::kAppBinary);
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
}

TEST_F(TovctlTest, CtrlCCancelsThroughTheServiceAndLeavesTheDatabaseUsable) {
    EXPECT_SUCCESS(Run({"sync"}));
    Outcome install;
    {
        // The gate holds the map's request, so the install is mid-download when SIGINT arrives.
        // The destructor frees the held handler after the process has ended.
        FileRequestGate gate(server_, "cz.map", true);
        TovctlProcess process(Arguments({"install", "map-cz"}));
        ASSERT_TRUE(gate.WaitSeen());
        process.Signal(SIGINT);
        install = process.Wait();
    }
    // 130 is 128 plus SIGINT. Afterwards the map is absent and no partial file remains, and the
    // next install succeeds.
    EXPECT_EQ(install.exit, 130) << install.err;
    EXPECT_NE(install.err.find("code 22: cancelled"), std::string::npos) << install.err;
    EXPECT_FALSE(Installed("maps/cz.map"));
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});

    EXPECT_SUCCESS(Run({"install", "map-cz"}));
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), RepositoryFixture::kMapV1);
}

TEST_F(TovctlTest, ListShowsSizesAboveTwoGibibytes) {
    EXPECT_SUCCESS(Run({"sync"}));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "packages").c_str(), &db), SQLITE_OK);
    // 3221225472 is 3 × 2^30, which is above 2^31, and list is expected to show it as "3.0 GiB".
    ASSERT_EQ(sqlite3_exec(db, "UPDATE tov_packages SET size = 3221225472 WHERE name = 'map-cz'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    Outcome list = Run({"list"});
    EXPECT_SUCCESS(list);
    EXPECT_NE(list.out.find("3.0 GiB"), std::string::npos) << list.out;
}

TEST_F(TovctlTest, ASecondRunOnTheSameWorkingFolderIsRefusedWhileTheFirstCompletes) {
    EXPECT_SUCCESS(Run({"sync"}));
    // The path is canonicalized because the refusal names the resolved working folder.
    const std::string refusal =
        "tovctl: another installation is using the working folder '" +
        std::filesystem::canonical(data_.Path()).string() + "'";
    {
        FileRequestGate gate(server_, "cz.map", true);
        TovctlProcess first(Arguments({"install", "map-cz"}));
        ASSERT_TRUE(gate.WaitSeen());
        // Every second command, including status and sync, is refused with exit 1, prints nothing
        // on stdout, and leaves the first run to finish.
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"install", "map-cz"}, {"status"}, {"sync"}}) {
            Outcome second = Run(command);
            EXPECT_EQ(second.exit, 1) << command[0];
            EXPECT_NE(second.err.find(refusal), std::string::npos) << second.err;
            EXPECT_EQ(second.out, "") << command[0];
        }
        gate.Release();
        EXPECT_SUCCESS(first.Wait());
    }
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), RepositoryFixture::kMapV1);
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
    // A run that was killed leaves nothing that blocks the next one.
    {
        // The gate holds the new map's download, so the kill lands mid-install. The status run
        // after it must not be blocked by anything the killed process left.
        FileRequestGate gate(server_, "cz.map", true);
        repo_.AddMap("2.0", "map of Czechia, second edition");
        EXPECT_SUCCESS(Run({"sync"}));
        TovctlProcess killed(Arguments({"install", "map-cz"}));
        ASSERT_TRUE(gate.WaitSeen());
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait().exit, 128 + SIGKILL);
    }
    EXPECT_SUCCESS(Run({"status"}));
}

TEST_F(TovctlTest, StatusFailsOnADatabaseOfANewerVersion) {
    EXPECT_SUCCESS(Run({"status"}));  // creates the database
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "packages").c_str(), &db), SQLITE_OK);
    // Raising db_version to 99 makes the database unusable for status and list.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE app_info SET db_version = 99", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // One clear line of tovctl's own; the library's Error lines only when asked for.
    Outcome status = Run({"status"});
    EXPECT_EQ(status.exit, 1);
    EXPECT_EQ(status.err,
              "tovctl: status failed: the package database in '" + data_.Path() +
                  "' cannot be used\n");
    Outcome verbose = Run({"--verbose", "status"});
    EXPECT_EQ(verbose.exit, 1);
    EXPECT_NE(verbose.err.find("Incompatible database version 99."), std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("tovctl: status failed"), std::string::npos) << verbose.err;
    Outcome list = Run({"list"});
    EXPECT_EQ(list.exit, 1);
}


TEST_F(TovctlTargetTest, TargetsListsTheOfferedFolderWithItsSpace) {
    Outcome targets = TovctlProcess({"targets"}).Wait();
    EXPECT_SUCCESS(targets);
    // The card folder is listed under removable drives with its free and total space, and nothing
    // is marked as gone.
    EXPECT_NE(targets.out.find("Removable drives:\n"), std::string::npos) << targets.out;
    EXPECT_NE(targets.out.find("  " + card_.Path() + "/ "), std::string::npos) << targets.out;
    EXPECT_NE(targets.out.find(" free of "), std::string::npos) << targets.out;
    EXPECT_EQ(targets.out.find("gone"), std::string::npos) << targets.out;
}

TEST_F(TovctlTargetTest, SynchronizeInstallUpdateAndRemoveOnACard) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_TRUE(std::filesystem::exists(OnCard("packages")));
    EXPECT_EQ(InstalledOnCard(), std::vector<std::string>{});

    // The install writes to the card, not the working folder. The card's database then records
    // both the map and the navigator.
    Outcome install = RunOnCard({"install", "map-cz"});
    EXPECT_SUCCESS(install);
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), RepositoryFixture::kMapV1);
    EXPECT_EQ(ReadFile(OnCard("navigator.bin")), RepositoryFixture::kAppBinary);
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    // Nothing installed stays in the working folder.
    EXPECT_FALSE(Installed("maps/cz.map"));
    EXPECT_FALSE(Installed("navigator.bin"));
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});

    // The working copy is replaced by the card's database on every run.
    std::filesystem::remove(data_ / "packages");
    Outcome installed = RunOnCard({"list", "--installed"});
    EXPECT_SUCCESS(installed);
    EXPECT_NE(installed.out.find("map-cz"), std::string::npos) << installed.out;

    repo_.AddMap("2.0", "map of Czechia, second edition");
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), "map of Czechia, second edition");
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));

    EXPECT_SUCCESS(RunOnCard({"remove", "map-cz"}));
    EXPECT_FALSE(std::filesystem::exists(OnCard("maps/cz.map")));
    EXPECT_EQ(InstalledOnCard(), std::vector<std::string>{"navigator 1.0"});

    Outcome status = RunOnCard({"status"});
    EXPECT_SUCCESS(status);
    EXPECT_NE(status.out.find("target:           " + card_.Path() + "/Quorva GPS Navigation/"),
              std::string::npos)
        << status.out;

    // Without --target the data folder is the install target, as before.
    EXPECT_SUCCESS(Run({"sync"}));
    EXPECT_SUCCESS(Run({"install", "map-cz"}));
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), "map of Czechia, second edition");
}

TEST_F(TovctlTargetTest, UpdateBringsEveryInstalledPackageToItsNewestVersion) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    // On a card with nothing installed, update installs only the mandatory navigator.
    Outcome nothing = RunOnCard({"update"});
    EXPECT_SUCCESS(nothing);
    // Only the mandatory navigator, not the map nobody installed.
    EXPECT_NE(nothing.out.find("Installing navigator 1.0\n"), std::string::npos) << nothing.out;
    EXPECT_EQ(InstalledOnCard(), std::vector<std::string>{"navigator 1.0"});
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));

    // Two newer map versions are offered, and list --updates shows the newest, 3.0, as the update
    // for 1.0. The navigator, with no newer version, is not listed.
    repo_.AddMap("2.0", "map of Czechia, second edition");
    repo_.AddMap("3.0", "map of Czechia, third edition");
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    Outcome updates = RunOnCard({"list", "--updates"});
    EXPECT_SUCCESS(updates);
    EXPECT_NE(updates.out.find("map-cz"), std::string::npos) << updates.out;
    EXPECT_NE(updates.out.find(" 3.0 "), std::string::npos) << updates.out;
    EXPECT_NE(updates.out.find("update for 1.0"), std::string::npos) << updates.out;
    EXPECT_EQ(updates.out.find("navigator"), std::string::npos) << updates.out;

    // Update jumps straight to 3.0. A second update and list --updates then find nothing left to
    // do.
    Outcome update = RunOnCard({"update"});
    EXPECT_SUCCESS(update);
    EXPECT_NE(update.out.find("Installing map-cz 3.0\n"), std::string::npos) << update.out;
    EXPECT_NE(update.out.find("Installed map-cz 3.0\n"), std::string::npos) << update.out;
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 3.0", "navigator 1.0"}));
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), "map of Czechia, third edition");

    Outcome none = RunOnCard({"list", "--updates"});
    EXPECT_SUCCESS(none);
    EXPECT_NE(none.out.find("Everything installed is up to date.\n"), std::string::npos)
        << none.out;
    Outcome again = RunOnCard({"update"});
    EXPECT_SUCCESS(again);
    EXPECT_NE(again.out.find("Nothing to do.\n"), std::string::npos) << again.out;
}

TEST_F(TovctlTargetTest, UnlistedFolderOrUnreadableDatabaseChangesNothing) {
    TestTempFolder elsewhere;
    // A folder that is not among the offered drives is refused with exit 1.
    Outcome unlisted = TovctlProcess({"--target", elsewhere.Path(), "status"}).Wait();
    EXPECT_EQ(unlisted.exit, 1);
    EXPECT_NE(unlisted.err.find("is not a removable drive"), std::string::npos) << unlisted.err;

    // A directory named "packages" stands in the database's place. The sync fails and leaves that
    // directory as it was.
    std::filesystem::create_directories(OnCard("packages"));  // not a readable file
    Outcome unreadable = RunOnCard({"sync"});
    EXPECT_EQ(unreadable.exit, 1);
    EXPECT_NE(unreadable.err.find("cannot be read; nothing was changed"), std::string::npos)
        << unreadable.err;
    EXPECT_TRUE(std::filesystem::is_directory(OnCard("packages")));
}

TEST_F(TovctlTargetTest, AWorkingFolderInsideTheInstallationFolderIsRefused) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    const std::string database = ReadFile(OnCard("packages"));
    ASSERT_FALSE(database.empty());
    std::filesystem::create_directories(OnCard("tmp"));
    // The working folder is tried both as the installation folder itself and as a folder inside
    // it. Both are refused before any lock file is made or the card's database is replaced.
    for (const std::string& folder : {OnCard(""), OnCard("tmp")}) {
        Outcome refused = TovctlProcess({"--data", folder, "--server", server_.BaseUrl() + "/",
                                         "--target", card_.Path(), "install", "map-cz"})
                              .Wait();
        EXPECT_EQ(refused.exit, 1) << folder;
        EXPECT_NE(refused.err.find("tovctl: the working folder '" +
                                   std::filesystem::canonical(folder).string() +
                                   "' lies inside the installation folder '" +
                                   OnCard("").substr(0, OnCard("").size() - 1) + "'"),
                  std::string::npos)
            << refused.err;
        // The card's database is neither replaced nor locked.
        EXPECT_EQ(ReadFile(OnCard("packages")), database);
        EXPECT_FALSE(std::filesystem::exists(OnCard(".tovwizard.lock")));
        EXPECT_FALSE(std::filesystem::exists(OnCard("tmp/.tovwizard.lock")));
    }
    EXPECT_EQ(InstalledOnCard(), std::vector<std::string>{});
}

TEST_F(TovctlTargetTest, AFailedInstallSaysWhatDidNotReachTheCardAndWhy) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    const std::string url = server_.BaseUrl() + "/";
    // With the server stopped, every download is refused, and the failing install is retried once
    // before it gives up.
    server_.Stop();  // nobody answers the downloads
    Outcome failed = RunOnCard({"install", "map-cz"});  // tried again after 20 s
    EXPECT_EQ(failed.exit, 1);
    EXPECT_NE(failed.err.find("install failed with code 6: download failed\n"), std::string::npos)
        << failed.err;
    // One line per package, the one that met the server first with its reason; the last line
    // ends the output.
    EXPECT_NE(failed.err.find(": the update server did not answer (refused)\n"), std::string::npos)
        << failed.err;
    // Each package gets its own line on stderr, and "The card was not changed." must be the very
    // last line.
    for (const char* line : {"\nmap-cz 1.0: ", "\nnavigator 1.0: "}) {
        EXPECT_NE(failed.err.find(line), std::string::npos) << failed.err;
    }
    const std::string last = "\nThe card was not changed.\n";
    ASSERT_GE(failed.err.size(), last.size());
    EXPECT_EQ(failed.err.substr(failed.err.size() - last.size()), last) << failed.err;
    EXPECT_EQ(InstalledOnCard(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(OnCard("maps/cz.map")));
}

// Where a drive update is killed: while the new map downloads, while it is copied to the
// card, right after the card's database was replaced (the commit) while the files are
// renamed.
enum class KillPoint { kDownload, kCopy, kCommit };

class TovctlKilledUpdate : public TovctlTargetTest,
                           public ::testing::WithParamInterface<KillPoint> {};

TEST_P(TovctlKilledUpdate, TheNextRunBringsFilesAndDatabaseIntoAgreement) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    WriteFile(OnCard("cvars.bin"), "the navigator's own settings");
    // The map is 24 << 20 = 25165824 bytes, large enough that the copy to the card takes a moment
    // to catch. Every 4096th byte is a letter, for example i=4096 gives 'a'+14='o'.
    std::string newMap(24 << 20, 'x');
    for (size_t i = 0; i < newMap.size(); i += 4096) newMap[i] = static_cast<char>('a' + i % 26);
    repo_.AddMap("2.0", newMap);
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    {
        TovctlProcess update(Arguments({"--target", card_.Path(), "install", "map-cz"}));
        // Each case kills at a different stage. kDownload kills while the gate holds the new map's
        // request, kCopy once a ".tov-new~" file appears in the card's maps folder, and kCommit
        // once a "packages" entry is moved into the card folder.
        switch (GetParam()) {
        case KillPoint::kDownload: {
            FileRequestGate gate(server_, "2.0/cz.map", true);
            ASSERT_TRUE(gate.WaitSeen());
            update.Signal(SIGKILL);
            update.Wait();
            break;
        }
        case KillPoint::kCopy:
            ASSERT_TRUE(WaitForName(OnCard("maps"), IN_CREATE, ".tov-new~"));
            update.Signal(SIGKILL);
            break;
        case KillPoint::kCommit:
            ASSERT_TRUE(WaitForName(OnCard(""), IN_MOVED_TO, "packages"));
            update.Signal(SIGKILL);
            break;
        }
        update.Wait();
    }
    // The card's database changes only at the commit: what it records now tells whether the
    // update got that far (a copy may end before the kill arrives, on a loaded machine).
    const std::vector<std::string> recorded = InstalledOnCard();
    // Only a kill during the download has a fixed outcome. In the other cases the database may
    // record either version.
    if (GetParam() == KillPoint::kDownload) {
        EXPECT_EQ(recorded, (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    }
    // Any command on the card recovers first: the files follow what the database records.
    EXPECT_SUCCESS(RunOnCard({"status"}));
    const std::vector<std::string> installed = InstalledOnCard();
    EXPECT_EQ(installed, recorded);
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[1], "navigator 1.0");
    // The map on the card must match the version the database records, whichever one that is.
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")),
              installed[0] == "map-cz 2.0" ? newMap : RepositoryFixture::kMapV1)
        << installed[0];
    // No entry whose path contains ".tov-" may remain anywhere on the card after the recovery.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card_.Path())) {
        EXPECT_EQ(entry.path().string().find(".tov-"), std::string::npos) << entry.path();
    }
    // The settings file the test wrote is not part of any package and must survive the recovery.
    EXPECT_EQ(ReadFile(OnCard("cvars.bin")), "the navigator's own settings");

    // A later install finishes the update to 2.0 from any of the three states.
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), newMap);
}

INSTANTIATE_TEST_SUITE_P(Points, TovctlKilledUpdate,
                         ::testing::Values(KillPoint::kDownload, KillPoint::kCopy,
                                           KillPoint::kCommit));

TEST_F(TovctlTargetTest, LinksPlantedOnTheCardChangeNothingOutsideIt) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    TestTempFolder outside;
    WriteFile(outside / "file", "outside file");
    WriteFile(outside / "folder/keep", "outside folder");
    struct Case {
        const char* name;   // planted in the installation folder
        const char* to;     // what it points to, in `outside`
        bool installFails;  // the installation meets the link
    };
    // A link in place of an installed file or folder makes the install fail. Links in place of
    // "packages.tmp" or "packages.tov-new~" must not stop it.
    for (const Case& each : {Case{"navigator.bin", "file", true}, Case{"maps", "folder", true},
                             Case{"packages.tmp", "file", false},
                             Case{"packages.tov-new~", "file", false}}) {
        SCOPED_TRACE(each.name);
        // remove_all also clears an empty "maps" folder that the previous case's removal left
        // behind, so the symlink can be made.
        std::filesystem::remove_all(OnCard(each.name));  // an empty "maps" left by a removal
        ASSERT_EQ(symlink((outside / each.to).c_str(), OnCard(each.name).c_str()), 0);
        Outcome install = RunOnCard({"install", "map-cz"});
        EXPECT_EQ(install.exit, each.installFails ? 1 : 0) << install.err;
        if (each.installFails) {
            EXPECT_NE(install.err.find("install failed"), std::string::npos) << install.err;
        }
        EXPECT_EQ(ReadFile(outside / "file"), "outside file");
        EXPECT_EQ(ReadFile(outside / "folder/keep"), "outside folder");
        // The outside folder must still hold exactly its two regular files, so nothing was written
        // through a link.
        size_t entries = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(outside.Path())) {
            entries += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(entries, 2u);
        // What the card records is there.
        for (const std::string& package : InstalledOnCard()) {
            if (package == "map-cz 1.0") {
                EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), RepositoryFixture::kMapV1);
            }
        }
        std::filesystem::remove(OnCard(each.name));
        // After a successful install the map is removed again, so the next case installs it
        // afresh. After a failed install the card does not record the map, so no removal is
        // needed.
        if (!each.installFails) {
            EXPECT_SUCCESS(RunOnCard({"remove", "map-cz"}));
        }
    }
}

TEST_F(TovctlDeviceTest, TargetsListsTheDeviceVolumes) {
    Outcome targets = TovctlProcess({"targets"}).Wait();
    EXPECT_SUCCESS(targets);
    // The root volume and the card are both listed. The card reports 1.0 GiB in total.
    EXPECT_NE(targets.out.find("Device volumes:\n  \\ "), std::string::npos) << targets.out;
    EXPECT_NE(targets.out.find("  \\Storage Card "), std::string::npos) << targets.out;
    EXPECT_NE(targets.out.find("free of 1.0 GiB"), std::string::npos) << targets.out;

    Outcome unknown = Run({"--device", "--volume", "\\Nowhere", "status"});
    EXPECT_EQ(unknown.exit, 1);
    // An unknown volume is refused with a message listing the volumes the device has.
    EXPECT_NE(unknown.err.find("has no volume '\\Nowhere'; it has '\\' '\\Storage Card'"),
              std::string::npos)
        << unknown.err;
}

TEST_F(TovctlDeviceTest, SynchronizeInstallUpdateAndRemoveOnADevice) {
    EXPECT_SUCCESS(RunOnDevice({"sync"}));
    Outcome install = RunOnDevice({"install", "map-cz", "settings"});
    EXPECT_SUCCESS(install);
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), RepositoryFixture::kMapV1);
    EXPECT_EQ(ReadFile(OnCard("navigator.bin")), RepositoryFixture::kAppBinary);
    EXPECT_EQ(ReadFile(OnCard("config/defaults.cfg")), RepositoryFixture::kAppConfig);
    EXPECT_EQ(InstalledOnCard(),
              (std::vector<std::string>{"map-cz 1.0", "navigator 1.0", "settings 1.0"}));
    // Files copied to the device are read-only, except the settings the application rewrites.
    EXPECT_TRUE(ReadOnly(OnCard("maps/cz.map")));
    EXPECT_TRUE(ReadOnly(OnCard("navigator.bin")));
    EXPECT_TRUE(ReadOnly(OnCard("packages")));
    EXPECT_FALSE(ReadOnly(OnCard("cvars.bin")));
    EXPECT_FALSE(Installed("maps/cz.map"));
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});

    repo_.AddMap("2.0", "map of Czechia, second edition");
    EXPECT_SUCCESS(RunOnDevice({"sync"}));
    EXPECT_SUCCESS(RunOnDevice({"install", "map-cz"}));
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), "map of Czechia, second edition");
    EXPECT_EQ(InstalledOnCard(),
              (std::vector<std::string>{"map-cz 2.0", "navigator 1.0", "settings 1.0"}));

    EXPECT_SUCCESS(RunOnDevice({"remove", "map-cz", "settings"}));
    EXPECT_FALSE(std::filesystem::exists(OnCard("maps/cz.map")));
    EXPECT_FALSE(std::filesystem::exists(OnCard("cvars.bin")));
    EXPECT_EQ(InstalledOnCard(), std::vector<std::string>{"navigator 1.0"});

    // Without --volume: the volume with the most free space, the card here.
    Outcome status = Run({"--device", "status"});
    EXPECT_SUCCESS(status);
    EXPECT_NE(status.out.find("target:           \\Storage Card/Quorva GPS Navigation/"),
              std::string::npos)
        << status.out;
}

// A catalogue with a 5 GiB map whose body is made on the fly (never stored): the update server
// would hash the whole file on every catalogue build, a minute on a busy machine.
TEST(TovctlSizes, AFiveGibibytePackageIsListedWholeAndCheckedAgainstTheTargetsRoom) {
    // kBig is 5 << 30 = 5368709120 bytes, served as zeros without being stored.
    constexpr uint64_t kBig = 5ull << 30;
    constexpr char kZerosMd5[] = "ec4bcc8776ea04479b786e063a9ace45";  // of kBig zero bytes
    FlakyHttpServer files;
    TestHttpServer catalogue;
    ASSERT_TRUE(files.Running() && catalogue.Running());
    files.Serve("/big.map", FlakyResponse::Zeros(kBig));
    catalogue.Serve(
        "/catalogue",
        TestResponse::Body(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates version=\"1\"><groups>"
            "<group name=\"maps\" type=\"map\"><display-name xml:lang=\"en\">Maps"
            "</display-name></group></groups><packages><package name=\"map-big\" "
            "version=\"1\" type=\"map\"><display-name xml:lang=\"en\">Big</display-name><size>" +
            std::to_string(kBig) + "</size><in-group>maps</in-group><file><path "
            "dstdir=\"maps\">big.map</path><checksum>" + kZerosMd5 + "</checksum><url>" +
            files.Url("/big.map") + "</url></file></package></packages></updates>"));
    TestTempFolder data;
    const std::vector<std::string> options = {"--data", data.Path(), "--server",
                                              catalogue.Url("/catalogue"), "--device",
                                              "--volume", "\\Storage Card"};
    auto with = [&](std::vector<std::string> command) {
        command.insert(command.begin(), options.begin(), options.end());
        return command;
    };
    {
        kestrova_wizard::testing::DeviceServer device;
        // The card has 1 GiB, so the install must be refused before any download. The refusal
        // names the free room on the device, and the file server gets no request.
        ASSERT_TRUE(device.Start());  // its card has 1 GiB
        EXPECT_SUCCESS(TovctlProcess(with({"sync"})).Wait());
        Outcome list = TovctlProcess(with({"list"})).Wait();
        EXPECT_SUCCESS(list);
        EXPECT_NE(list.out.find("map-big"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(" 5.0 GiB "), std::string::npos) << list.out;

        Outcome refused = TovctlProcess(with({"install", "map-big"})).Wait();
        EXPECT_EQ(refused.exit, 1);
        // A little less than the card is free: the device keeps its database there.
        EXPECT_NE(
            refused.err.find("tovctl: install: needs 5.0 GB on the device, "),
            std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find(" free; remove packages or choose another volume\nmap-big 1: "
                                   "not enough room on the device\n"
                                   "The device was not changed.\n"),
                  std::string::npos)
            << refused.err;
        EXPECT_TRUE(files.Requests().empty());
        EXPECT_TRUE(device.Stop());
    }

    // A card of 8 GiB: the room check lets it through and the download starts.
    if (quorvalib::platform::FreeSpace(data.Path()) < kBig + (256u << 20)) {
        GTEST_SKIP() << "this computer has no room for the 5 GiB download";
    }
    kestrova_wizard::testing::DeviceServer device;
    kestrova_wizard::testing::DeviceServer::WriteFileContent(
        device.device.ProfileFile().string(),
        "[volume \\]\ncapacity = 67108864\n[volume \\Storage Card]\ncapacity = 8589934592\n");
    ASSERT_TRUE(device.Start());
    EXPECT_SUCCESS(TovctlProcess(with({"sync"})).Wait());
    std::filesystem::create_directories(data / "maps");
    Outcome cancelled;
    {
        TovctlProcess process(with({"install", "map-big"}));
        // Cancelling once "big.map~" has been written ends the run after a single request. The run
        // exits 130 with no room complaint and reports that the device was not changed.
        EXPECT_TRUE(WaitForWrite(data / "maps", "big.map~"));
        process.Signal(SIGINT);
        cancelled = process.Wait();
    }
    EXPECT_EQ(cancelled.exit, 130) << cancelled.err;
    EXPECT_EQ(cancelled.err.find("not enough room"), std::string::npos) << cancelled.err;
    EXPECT_NE(cancelled.err.find("map-big 1: cancelled\nThe device was not changed.\n"),
              std::string::npos)
        << cancelled.err;
    EXPECT_EQ(files.Requests().size(), 1u);
    EXPECT_TRUE(device.Stop());
}

TEST_F(TovctlDeviceTest, DeviceThatDoesNotAnswerIsTriedAgainWithYes) {
    // With the device stopped, the --yes run tries again up to three times and then reports that
    // no device answers.
    ASSERT_TRUE(device_.Stop());
    Outcome unasked = RunOnDevice({"--yes", "sync"});
    EXPECT_EQ(unasked.exit, 1);
    EXPECT_NE(unasked.err.find("trying again (3 of 3)"), std::string::npos) << unasked.err;
    EXPECT_NE(unasked.err.find("no device answers"), std::string::npos) << unasked.err;

    // Without --yes and with no terminal to ask on, the run fails once and suggests --yes.
    Outcome asked = RunOnDevice({"sync"});  // no terminal to ask on
    EXPECT_EQ(asked.exit, 1);
    EXPECT_NE(asked.err.find("--yes tries again"), std::string::npos) << asked.err;
}

}  // namespace
}  // namespace tovctl
