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

}  // namespace
}  // namespace tovctl
