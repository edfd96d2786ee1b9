// tovctl onto a real FAT32 file system, as a navigator's card in a reader: an image mounted
// with fusefat. Names are found without regard to case, there are no links and no permissions,
// and the file system reports 0 blocks, so its room is unknown.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/tovctl/TovctlFixture_test.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
namespace fs = std::filesystem;

// Runs a shell command; true when it exited with 0.
bool Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A FAT32 image in a temporary folder, mounted read-write while the object lives.
class FatCard {
public:
    // False with the reason when this machine cannot mount one (no tools, no /dev/fuse).
    bool Mount(std::string& why) {
        fs::create_directories(Path());
        const std::string image = folder_ / "card.img";
        if (!Shell("truncate -s 96M '" + image + "'") ||
            !Shell("mkfs.vfat -F 32 -n NAVI_CARD '" + image + "' >/dev/null 2>&1")) {
            why = "mkfs.vfat (dosfstools) is not installed";
            return false;
        }
        if (!Shell("fusefat -o rw+ '" + image + "' '" + Path() + "' >/dev/null 2>&1")) {
            why = "fusefat cannot mount here (fusefat or /dev/fuse missing)";
            return false;
        }
        mounted_ = true;
        return true;
    }
    ~FatCard() {
        if (mounted_) Shell("fusermount -u '" + Path() + "'");
    }

    std::string Path() const { return folder_ / "mnt"; }

private:
    TestTempFolder folder_;
    bool mounted_ = false;
};

class TovctlFatCardTest : public TovctlTargetTest {
protected:
    void SetUp() override {
        TovctlTargetTest::SetUp();
        std::string why;
        if (!fat_.Mount(why)) GTEST_SKIP() << why;
        setenv("TOV_EXTRA_DRIVES", fat_.Path().c_str(), 1);
    }
    std::string CardPath() const override { return fat_.Path(); }

    // Staged or set-aside files left anywhere on the card.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(CardPath())) {
            if (entry.path().string().find(".tov-") != std::string::npos) {
                left.push_back(entry.path().string());
            }
        }
        return left;
    }

    FatCard fat_;
};

TEST_F(TovctlFatCardTest, InstallUpdateVerifyAndRemoveOnACardThatReportsNoRoom) {
    Outcome targets = TovctlProcess({"targets"}).Wait();
    EXPECT_SUCCESS(targets);
    EXPECT_NE(targets.out.find(CardPath() + "/ "), std::string::npos) << targets.out;
    EXPECT_NE(targets.out.find("size not reported"), std::string::npos) << targets.out;

    // The navigator made its maps folder in capitals; the card does not tell case apart.
    fs::create_directories(OnCard("MAPS"));
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    // Unknown room is no reason to refuse.
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    EXPECT_EQ(ReadFile(OnCard("MAPS/cz.map")), RepositoryFixture::kMapV1);
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));

    repo_.AddMap("2.0", "map of Czechia, second edition");
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    EXPECT_EQ(ReadFile(OnCard("maps/CZ.MAP")), "map of Czechia, second edition");
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_SUCCESS(RunOnCard({"verify"}));

    EXPECT_SUCCESS(RunOnCard({"remove", "map-cz"}));
    EXPECT_FALSE(fs::exists(OnCard("maps/cz.map")));
    EXPECT_EQ(InstalledOnCard(), std::vector<std::string>{"navigator 1.0"});
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(TovctlFatCardTest, AnUpdateKilledDuringTheCopyIsUndoneByTheNextRun) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    std::string newMap(24 << 20, 'x');
    for (size_t i = 0; i < newMap.size(); i += 4096) newMap[i] = static_cast<char>('a' + i % 26);
    repo_.AddMap("2.0", newMap);
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    {
        TovctlProcess update(Arguments({"--target", CardPath(), "install", "map-cz"}));
        ASSERT_TRUE(WaitForName(OnCard("maps"), IN_CREATE, ".tov-new~"));
        update.Signal(SIGKILL);
        update.Wait();
    }
    // The database changes only at the commit, which a copy this slow hardly reaches before
    // the kill; either way any command on the card recovers first and the files follow it.
    const std::vector<std::string> recorded = InstalledOnCard();
    EXPECT_SUCCESS(RunOnCard({"status"}));
    ASSERT_EQ(InstalledOnCard(), recorded);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) ==
                (recorded[0] == "map-cz 2.0" ? newMap : RepositoryFixture::kMapV1))
        << recorded[0];
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == newMap);
}

TEST_F(TovctlFatCardTest, AnUpdateThatFillsTheCardFailsAndLeavesTheOldVersion) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    // The room check cannot know (no size reported): the copy finds the card full.
    ASSERT_TRUE(Shell("head -c 80M /dev/zero > '" + CardPath() + "/filler.bin' 2>/dev/null") ||
                fs::exists(CardPath() + "/filler.bin"));
    repo_.AddMap("2.0", std::string(24 << 20, 'n'));
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    Outcome update = RunOnCard({"install", "map-cz"});
    EXPECT_NE(update.exit, 0) << update.out;
    EXPECT_NE(update.err.find("map-cz"), std::string::npos) << update.err;
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), RepositoryFixture::kMapV1);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovctl
