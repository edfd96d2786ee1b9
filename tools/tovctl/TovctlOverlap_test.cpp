// tovctl installing several packages onto a card folder and onto tov-device, each package
// landing while the next one downloads: what the target holds after a kill or a failed
// download at any point.

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "tools/tovctl/TovctlFixture_test.h"
#include "tools/update_server/FolderWatch_test.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
using update_server::testing::WaitInFolder;

constexpr int kMaps = 4;

std::string MapName(int index) { return "map-r" + std::to_string(index); }

// A map of its own size and bytes for each name and version.
std::string MapContent(int index, const std::string& version) {
    std::string content(static_cast<size_t>(1 + index) << 16, 'm');
    const std::string stamp = MapName(index) + " " + version + "\n";
    for (size_t at = 0; at + stamp.size() <= content.size(); at += 8192) {
        content.replace(at, stamp.size(), stamp);
    }
    return content;
}

void AddRegionMap(const RepositoryFixture& repo, int index, const std::string& version) {
    const std::string folder = repo / ("r" + std::to_string(index) + "/" + version);
    WriteFile(folder + "/package.ini",
              "[package]\nname = " + MapName(index) + "\nversion = " + version +
                  "\ntype = map\ngroups = regions\ndisplay-name = Region " +
                  std::to_string(index) + "\n[file]\npath = r" + std::to_string(index) +
                  ".map\ndstdir = maps\n");
    WriteFile(folder + "/r" + std::to_string(index) + ".map", MapContent(index, version));
}

// The server's file requests in order, one entry per package (its top folder). The first
// request of each package whose number (1 for the first asked for) is in `holds` runs `action`
// and waits until that package is released (or the log goes).
class RequestLog {
public:
    RequestLog(update_server::UpdateServer& server, std::set<int> holds,
               std::function<void(const std::string&)> action = {})
        : server_(server), state_(std::make_shared<State>()) {
        state_->holds = std::move(holds);
        state_->action = std::move(action);
        server_.SetFileRequestObserver([state = state_](const std::string& path) {
            std::unique_lock guard(state->lock);
            const std::string folder = path.substr(0, path.find('/'));
            const auto known = std::find(state->packages.begin(), state->packages.end(), folder);
            if (known != state->packages.end()) return;
            state->packages.push_back(folder);
            const int number = static_cast<int>(state->packages.size());
            if (state->holds.count(number) != 0) {
                state->held.insert(number);
                if (state->action) state->action(path);
            }
            state->changed.notify_all();
            state->changed.wait(guard, [&] {
                return state->holds.count(number) == 0 || state->released.count(number) != 0;
            });
        });
    }
    ~RequestLog() {
        {
            std::lock_guard guard(state_->lock);
            state_->released = state_->holds;
            state_->changed.notify_all();
        }
        server_.SetFileRequestObserver(nullptr);
    }
    // Until the `number`-th package's first request is held.
    bool WaitHeld(int number) {
        std::unique_lock guard(state_->lock);
        return state_->changed.wait_for(guard, std::chrono::seconds(120),
                                        [&] { return state_->held.count(number) != 0; });
    }
    void Release(int number) {
        std::lock_guard guard(state_->lock);
        state_->released.insert(number);
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> packages;
        std::set<int> holds;
        std::set<int> held;
        std::set<int> released;
        std::function<void(const std::string&)> action;
    };
    update_server::UpdateServer& server_;
    const std::shared_ptr<State> state_;
};

// One fixture per target; the tests below run on both.
class OverlapOnCard : public TovctlTargetTest {
protected:
    std::vector<std::string> TargetArguments() const { return {"--target", card_.Path()}; }
};

class OverlapOnDevice : public TovctlDeviceTest {
protected:
    std::vector<std::string> TargetArguments() const {
        return {"--device", "--volume", "\\Storage Card"};
    }
};

template <typename Base>
class OverlapTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        WriteFile(this->repo_ / "repository.ini",
                  ReadFile(this->repo_ / "repository.ini") +
                      "[group regions]\ntype = map\nparent = maps\ndisplay-name = Regions\n");
        for (int i = 1; i <= kMaps; ++i) AddRegionMap(this->repo_, i, "1.0");
    }
    std::vector<std::string> There(const std::vector<std::string>& command) const {
        std::vector<std::string> arguments = this->TargetArguments();
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }
    Outcome RunThere(const std::vector<std::string>& command) { return this->Run(There(command)); }
    std::vector<std::string> InstallAll() const {
        std::vector<std::string> command = {"install"};
        for (int i = 1; i <= kMaps; ++i) command.push_back(MapName(i));
        return command;
    }
    // The recorded version of every map, whose file is whole in that version; "" for a map
    // not recorded, whose file must then be absent. Leftovers of a landing fail the test.
    std::map<std::string, std::string> CheckMaps() const {
        std::map<std::string, std::string> recorded;
        for (const std::string& each : this->InstalledOnCard()) {
            const size_t space = each.find(' ');
            recorded[each.substr(0, space)] = each.substr(space + 1);
        }
        std::map<std::string, std::string> versions;
        for (int i = 1; i <= kMaps; ++i) {
            const std::string path = this->OnCard("maps/r" + std::to_string(i) + ".map");
            const auto found = recorded.find(MapName(i));
            if (found == recorded.end()) {
                EXPECT_FALSE(std::filesystem::exists(path)) << MapName(i) << " not recorded";
                versions[MapName(i)] = "";
                continue;
            }
            EXPECT_TRUE(ReadFile(path) == MapContent(i, found->second))
                << MapName(i) << " " << found->second << " is not whole";
            versions[MapName(i)] = found->second;
        }
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(this->OnCard(""))) {
            EXPECT_EQ(entry.path().string().find(".tov-"), std::string::npos) << entry.path();
        }
        return versions;
    }
};

using OverlapTypes = ::testing::Types<OverlapOnCard, OverlapOnDevice>;
TYPED_TEST_SUITE(OverlapTest, OverlapTypes);

// The third package's download fails (the server answers 404, also to the retry) while the
// second lands: the packages before it stay installed and are said to be, the rest are not.
TYPED_TEST(OverlapTest, PackagesThatLandedBeforeAFailedDownloadStayInstalled) {
    EXPECT_SUCCESS(this->RunThere({"sync"}));
    std::string failing;
    {
        std::mutex lock;
        RequestLog log(this->server_, {3}, [&](const std::string& path) {
            std::lock_guard guard(lock);
            failing = path;
            std::filesystem::remove(this->repo_ / path);
        });
        TovctlProcess install(this->Arguments(this->There(this->InstallAll())));
        ASSERT_TRUE(log.WaitHeld(3));
        // While the third download is held, the second package lands: the two overlap.
        const bool twoLanded = WaitInFolder(this->OnCard(""), [this] {
            return this->InstalledOnCard().size() >= 2;
        });
        EXPECT_TRUE(twoLanded) << "no landing while a later package downloads";
        log.Release(3);
        const Outcome outcome = install.Wait();  // the 404 is tried again after 20 s
        EXPECT_EQ(outcome.exit, 1);
        EXPECT_NE(outcome.err.find("install failed with code 6: download failed"),
                  std::string::npos)
            << outcome.err;
        const std::vector<std::string> installed = this->InstalledOnCard();
        EXPECT_EQ(installed.size(), 2u);
        // Those that landed are said to be installed; the failed package and those after it
        // each have a line of their own.
        std::vector<std::string> names = {"navigator 1.0"};
        for (int i = 1; i <= kMaps; ++i) names.push_back(MapName(i) + " 1.0");
        for (const std::string& each : names) {
            const bool landed = std::find(installed.begin(), installed.end(), each) !=
                                installed.end();
            EXPECT_EQ(outcome.err.find(each + " installed") != std::string::npos, landed)
                << each << "\n" << outcome.err;
            EXPECT_EQ(outcome.err.find("\n" + each + ": ") != std::string::npos, !landed)
                << each << "\n" << outcome.err;
        }
        EXPECT_FALSE(failing.empty());
    }
    this->CheckMaps();
}

// A cancel (SIGTERM) while the third package downloads and the second lands stops both: the
// landing ends whole, and what landed is said to have stayed.
TYPED_TEST(OverlapTest, ACancelSaysWhatStayedInstalled) {
    EXPECT_SUCCESS(this->RunThere({"sync"}));
    {
        RequestLog log(this->server_, {3});
        TovctlProcess install(this->Arguments(this->There(this->InstallAll())));
        ASSERT_TRUE(log.WaitHeld(3));
        ASSERT_TRUE(WaitInFolder(this->OnCard(""),
                                 [this] { return this->InstalledOnCard().size() >= 2; }));
        install.Signal(SIGTERM);
        log.Release(3);
        const Outcome outcome = install.Wait();
        EXPECT_EQ(outcome.exit, 130) << outcome.err;
        const std::vector<std::string> installed = this->InstalledOnCard();
        ASSERT_EQ(installed.size(), 2u);
        for (const std::string& each : installed) {
            EXPECT_NE(outcome.err.find(each + " installed"), std::string::npos)
                << each << "\n" << outcome.err;
        }
    }
    this->CheckMaps();
    EXPECT_SUCCESS(this->RunThere(this->InstallAll()));
    for (const auto& [name, version] : this->CheckMaps()) EXPECT_EQ(version, "1.0") << name;
}

// The next package downloads while one lands: with the device stopped before the first package
// could land, the second package's download still starts, and while that download is held the
// first package lands once the device goes on.
TEST_F(OverlapOnDevice, TheNextDownloadRunsWhileAPackageLands) {
    EXPECT_SUCCESS(RunOnDevice({"sync"}));
    const pid_t device = device_.server.Pid();
    ASSERT_GT(device, 0);
    {
        RequestLog log(server_, {1, 2});
        TovctlProcess install(Arguments({"--device", "--volume", "\\Storage Card", "install",
                                         "map-cz"}));
        ASSERT_TRUE(log.WaitHeld(1));
        ASSERT_EQ(kill(device, SIGSTOP), 0);
        log.Release(1);
        const bool secondAskedFor = log.WaitHeld(2);
        const std::vector<std::string> recorded = InstalledOnCard();
        ASSERT_EQ(kill(device, SIGCONT), 0);
        EXPECT_TRUE(secondAskedFor) << "the second download waited for the first landing";
        EXPECT_EQ(recorded, std::vector<std::string>{});
        const bool firstLanded =
            WaitInFolder(OnCard(""), [this] { return InstalledOnCard().size() == 1; });
        EXPECT_TRUE(firstLanded) << "the first package waited for the second download";
        log.Release(2);
        EXPECT_SUCCESS(install.Wait());
    }
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), RepositoryFixture::kMapV1);
}

// Where an overlapped update of every map is killed: while the second package downloads,
// while a package is copied (the next one downloading), right after a commit, after the
// second commit.
enum class KillPoint { kSecondDownload, kCopy, kFirstCommit, kSecondCommit };

template <typename Base>
class KilledOverlap : public OverlapTest<Base> {
protected:
    void Check(KillPoint point) {
        EXPECT_SUCCESS(this->RunThere({"sync"}));
        EXPECT_SUCCESS(this->RunThere(this->InstallAll()));
        for (int i = 1; i <= kMaps; ++i) AddRegionMap(this->repo_, i, "2.0");
        EXPECT_SUCCESS(this->RunThere({"sync"}));
        {
            std::unique_ptr<RequestLog> log;
            if (point == KillPoint::kSecondDownload) {
                log = std::make_unique<RequestLog>(this->server_, std::set<int>{2});
            }
            TovctlProcess update(this->Arguments(this->There(this->InstallAll())));
            int commits = 0;
            switch (point) {
            case KillPoint::kSecondDownload:
                ASSERT_TRUE(log->WaitHeld(2));
                break;
            case KillPoint::kCopy:
                ASSERT_TRUE(WaitForName(this->OnCard("maps"), IN_CREATE, ".tov-new~"));
                break;
            case KillPoint::kFirstCommit:
            case KillPoint::kSecondCommit:
                do {
                    ASSERT_TRUE(WaitForName(this->OnCard(""), IN_MOVED_TO, "packages"));
                } while (++commits < (point == KillPoint::kSecondCommit ? 2 : 1));
                break;
            }
            update.Signal(SIGKILL);
            EXPECT_EQ(update.Wait().exit, 128 + SIGKILL);
        }
        // One more run recovers first: each map whole in the one version recorded.
        EXPECT_SUCCESS(this->RunThere({"status"}));
        for (const auto& [name, version] : this->CheckMaps()) {
            EXPECT_TRUE(version == "1.0" || version == "2.0") << name << " lost: " << version;
        }
        EXPECT_SUCCESS(this->RunThere(this->InstallAll()));
        for (const auto& [name, version] : this->CheckMaps()) {
            EXPECT_EQ(version, "2.0") << name;
        }
    }
};

TYPED_TEST_SUITE(KilledOverlap, OverlapTypes);

TYPED_TEST(KilledOverlap, AtTheSecondDownload) { this->Check(KillPoint::kSecondDownload); }
TYPED_TEST(KilledOverlap, DuringACopy) { this->Check(KillPoint::kCopy); }
TYPED_TEST(KilledOverlap, AfterTheFirstCommit) { this->Check(KillPoint::kFirstCommit); }
TYPED_TEST(KilledOverlap, AfterTheSecondCommit) { this->Check(KillPoint::kSecondCommit); }

}  // namespace
}  // namespace tovctl
