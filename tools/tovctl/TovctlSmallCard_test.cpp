// tovctl onto a card that is nearly full: a small tmpfs, whose room is known, as a card
// reader's mount reports it. Mounting needs the right to (root or a user namespace); the tests
// skip with the reason where the machine does not allow it.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tools/tovctl/TovctlFixture_test.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
namespace fs = std::filesystem;

constexpr size_t kMB = 1 << 20;
constexpr size_t kCardMB = 32;

// A tmpfs of a given size mounted in a temporary folder while the object lives.
class SmallCard {
public:
    bool Mount(size_t megabytes, std::string& why) {
        fs::create_directories(Path());
        const std::string size = "size=" + std::to_string(megabytes) + "m";
        if (mount("tovcard", Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
            why = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }
    ~SmallCard() {
        if (mounted_) umount2(Path().c_str(), MNT_DETACH);
    }
    std::string Path() const { return folder_ / "mnt"; }

private:
    TestTempFolder folder_;
    bool mounted_ = false;
};

// The paths of the server's file requests.
class RequestLog {
public:
    explicit RequestLog(update_server::UpdateServer& server) : server_(server) {
        server_.SetFileRequestObserver([state = state_](const std::string& path) {
            std::lock_guard guard(state->lock);
            state->paths.push_back(path);
        });
    }
    ~RequestLog() { server_.SetFileRequestObserver(nullptr); }
    std::vector<std::string> Matching(const std::string& part) const {
        std::lock_guard guard(state_->lock);
        std::vector<std::string> found;
        for (const std::string& path : state_->paths) {
            if (path.find(part) != std::string::npos) found.push_back(path);
        }
        return found;
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::string> paths;
    };
    update_server::UpdateServer& server_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A map's bytes: `megabytes` of a pattern that differs by edition.
std::string MapOf(size_t megabytes, char edition) {
    std::string map(megabytes * kMB, edition);
    for (size_t i = 0; i < map.size(); i += 4096) map[i] = static_cast<char>('a' + (i / 4096) % 26);
    return map;
}

// A tmpfs of `options` over the working folder while it lives.
struct WorkingFolderMount {
    WorkingFolderMount(std::string folder, const char* options)
        : path(std::move(folder)),
          mounted(mount("tovwork", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0),
          error(errno) {}
    ~WorkingFolderMount() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
    const std::string path;
    const bool mounted;
    const int error;
};

class TovctlSmallCardTest : public TovctlTargetTest {
protected:
    void SetUp() override {
        TovctlTargetTest::SetUp();
        std::string why;
        if (!card_.Mount(kCardMB, why)) GTEST_SKIP() << why;
        setenv("TOV_EXTRA_DRIVES", card_.Path().c_str(), 1);
    }
    std::string CardPath() const override { return card_.Path(); }

    SmallCard card_;
};

TEST_F(TovctlSmallCardTest, AChangeTooBigForTheCardIsRefusedBeforeAnyDownload) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    repo_.AddMap("2.0", MapOf(kCardMB + 8, 'n'));
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    RequestLog log(server_);
    Outcome refused = RunOnCard({"install", "map-cz"});
    EXPECT_EQ(refused.exit, 1) << refused.out;
    EXPECT_NE(refused.err.find("tovctl: install: needs 40 MB on the card, "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(" MB free; remove packages or choose a larger card\nmap-cz 2.0: "
                               "not enough room on the card\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(log.Matching("cz.map"), std::vector<std::string>{});
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), RepositoryFixture::kMapV1);
}

class TovctlFullCardTest : public TovctlSmallCardTest {
protected:
    // A map that fills most of the card, and a new edition of the same size on offer.
    void SetUp() override {
        TovctlSmallCardTest::SetUp();
        if (IsSkipped()) return;
        repo_.AddMap("1.0", oldMap_);
        ASSERT_SUCCESS(RunOnCard({"sync"}));
        ASSERT_SUCCESS(RunOnCard({"install", "map-cz"}));
        repo_.AddMap("2.0", newMap_);
        ASSERT_SUCCESS(RunOnCard({"sync"}));
    }
    // The card holds exactly the version its database records, whole, and nothing else.
    void ExpectOneWholeVersion() {
        const std::vector<std::string> recorded = InstalledOnCard();
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[1], "navigator 1.0");
        ASSERT_TRUE(recorded[0] == "map-cz 1.0" || recorded[0] == "map-cz 2.0") << recorded[0];
        const std::string& expected = recorded[0] == "map-cz 2.0" ? newMap_ : oldMap_;
        EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == expected) << recorded[0];
        for (const auto& entry : fs::recursive_directory_iterator(CardPath())) {
            EXPECT_EQ(entry.path().string().find(".tov-"), std::string::npos) << entry.path();
        }
        EXPECT_FALSE(fs::exists(data_ / "held") && !fs::is_empty(data_ / "held"))
            << "a held copy stayed on the computer";
    }

    const std::string oldMap_ = MapOf(20, 'o');
    const std::string newMap_ = MapOf(20, 'n');
};

TEST_F(TovctlFullCardTest, ASameSizeUpdateGoesThroughTheComputer) {
    Outcome update = RunOnCard({"install", "map-cz"});
    EXPECT_SUCCESS(update);
    EXPECT_NE(update.out.find("the old one waits on this computer"), std::string::npos)
        << update.out;
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
    ExpectOneWholeVersion();
}

TEST_F(TovctlFullCardTest, NoRoomOnTheComputerForTheOldVersionIsRefusedBeforeAnyDownload) {
    // The working folder on a file system of its own with room for the download only.
    WorkingFolderMount work(data_.Path(), "size=30m");
    ASSERT_TRUE(work.mounted) << std::strerror(work.error);
    RequestLog log(server_);
    Outcome refused = RunOnCard({"install", "map-cz"});
    EXPECT_EQ(refused.exit, 1) << refused.out;
    EXPECT_NE(refused.err.find("tovctl: install: needs 40 MB on this computer (the downloads and "
                               "the old version held while the target cannot), "),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(log.Matching("cz.map"), std::vector<std::string>{});
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == oldMap_);
}

// Two maps that each fill a third of the card, both updated through the computer: each old
// version waits there only while its own new one lands, so a working folder with room for the
// downloads and one old version is enough (with both held at once it would run out).
TEST_F(TovctlSmallCardTest, UpdatesThroughTheComputerHoldOnePackageAtATime) {
    WorkingFolderMount work(data_.Path(), "size=42m");
    ASSERT_TRUE(work.mounted) << std::strerror(work.error);
    repo_.AddMap("1.0", MapOf(12, 'o'));
    repo_.AddCountryMap("sk", "Slovakia", "1.0", MapOf(12, 'o'));
    ASSERT_SUCCESS(RunOnCard({"sync"}));
    ASSERT_SUCCESS(RunOnCard({"install", "map-cz", "map-sk"}));
    repo_.AddMap("2.0", MapOf(12, 'n'));
    repo_.AddCountryMap("sk", "Slovakia", "2.0", MapOf(12, 'n'));
    ASSERT_SUCCESS(RunOnCard({"sync"}));

    Outcome update = RunOnCard({"update"});
    EXPECT_SUCCESS(update);
    EXPECT_NE(update.out.find("the old one waits on this computer"), std::string::npos)
        << update.out;
    EXPECT_EQ(InstalledOnCard(),
              (std::vector<std::string>{"map-cz 2.0", "map-sk 2.0", "navigator 1.0"}));
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == MapOf(12, 'n'));
    EXPECT_TRUE(ReadFile(OnCard("maps/sk.map")) == MapOf(12, 'n'));
    EXPECT_FALSE(fs::exists(data_ / "held") && !fs::is_empty(data_ / "held"))
        << "a held copy stayed on the computer";
}

// Three maps updated through the computer with a working folder of room for one download and
// one old version: the next download waits while a landing holds an old version, so the
// downloads never take the room the hold needs.
TEST_F(TovctlSmallCardTest, DownloadsLeaveTheWorkingFolderRoomForTheHeldVersion) {
    WorkingFolderMount work(data_.Path(), "size=21m");
    ASSERT_TRUE(work.mounted) << std::strerror(work.error);
    repo_.AddMap("1.0", MapOf(9, 'o'));
    repo_.AddCountryMap("sk", "Slovakia", "1.0", MapOf(9, 'o'));
    repo_.AddCountryMap("at", "Austria", "1.0", MapOf(9, 'o'));
    ASSERT_SUCCESS(RunOnCard({"sync"}));
    ASSERT_SUCCESS(RunOnCard({"install", "map-cz", "map-sk", "map-at"}));
    repo_.AddMap("2.0", MapOf(9, 'n'));
    repo_.AddCountryMap("sk", "Slovakia", "2.0", MapOf(9, 'n'));
    repo_.AddCountryMap("at", "Austria", "2.0", MapOf(9, 'n'));
    ASSERT_SUCCESS(RunOnCard({"sync"}));

    Outcome update = RunOnCard({"update"});
    EXPECT_SUCCESS(update);
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-at 2.0", "map-cz 2.0",
                                                           "map-sk 2.0", "navigator 1.0"}));
    for (const char* map : {"maps/at.map", "maps/cz.map", "maps/sk.map"}) {
        EXPECT_TRUE(ReadFile(OnCard(map)) == MapOf(9, 'n')) << map;
    }
}

// A kill at points spread over the update, each followed by one more run with the card: the
// card holds one whole recorded version, the old one put back from the computer or the new.
TEST_F(TovctlFullCardTest, AKilledUpdateLeavesOneWholeVersion) {
    const struct {
        const char* what;
        std::string folder;  // the event awaited: a name containing `part` in this folder
        uint32_t mask;
        const char* part;
    } points[] = {
        {"while the old version is read back", data_.Path(), IN_CREATE, "held"},
        {"once the old map left the card", OnCard("maps"), IN_DELETE, "cz.map"},
        {"while the new map is written", OnCard("maps"), IN_CREATE, ".tov-new~"},
        {"at the commit", OnCard(""), IN_MOVED_TO, "packages"},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.what);
        {
            TovctlProcess update(Arguments({"--target", CardPath(), "install", "map-cz"}));
            EXPECT_TRUE(WaitForName(point.folder, point.mask, point.part));
            update.Signal(SIGKILL);
            update.Wait();
        }
        EXPECT_SUCCESS(RunOnCard({"status"}));
        ExpectOneWholeVersion();
        if (InstalledOnCard()[0] == "map-cz 2.0") {
            // Back to the old edition for the next point.
            ASSERT_SUCCESS(RunOnCard({"install", "map-cz@1.0"}));
            ExpectOneWholeVersion();
            ASSERT_EQ(InstalledOnCard()[0], "map-cz 1.0");
        }
    }
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
    ExpectOneWholeVersion();
}

}  // namespace
}  // namespace tovctl
