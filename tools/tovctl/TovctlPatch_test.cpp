// Updates through binary patches, end to end: tovctl against an update server in this process
// that makes patches in the background, onto a card folder and onto a running tov-device. The
// maps are map-like generated pairs (bench/common/MapLikePair.h): tiles changed, removed and
// inserted, so every later offset shifts.

#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/MapLikePair.h"
#include "tools/tovctl/TovctlFixture_test.h"
#include "tools/update_server/PatchCache.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
namespace fs = std::filesystem;

// Version 1 or 2 of a map-like file of about `bytes` bytes.
std::string MapLike(uint64_t bytes, int version) {
    TestTempFolder scratch;
    const std::string path = scratch / "map";
    if (!bench::MapLikePair::Write(path, bytes, version)) return {};
    return ReadFile(path);
}

// What the server was asked for, file by file.
class RequestLog {
public:
    void Add(const std::string& path) {
        std::lock_guard guard(lock_);
        paths_.push_back(path);
    }
    // Takes what was logged so far.
    std::vector<std::string> Take() {
        std::lock_guard guard(lock_);
        return std::exchange(paths_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> paths_;
};

bool AskedForPatch(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.find(".patches/") != std::string::npos) return true;
    }
    return false;
}

bool AskedForWholeMap(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.find(".patches/") == std::string::npos &&
            path.size() >= 6 && path.compare(path.size() - 6, 6, "cz.map") == 0) {
            return true;
        }
    }
    return false;
}

// A downloaded patch or a copy of an installed file left in the working folder.
bool IsPatchLeftover(const std::string& path) {
    return path.find(".tovpatch") != std::string::npos || path.find(".tovold") != std::string::npos;
}

std::string Joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += path + "\n";
    return text;
}

// Patch rows the working copy of the database holds: what the last sync listed.
int ListedPatches(const std::string& database) {
    int count = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT count(*) FROM tov_package_file_patches",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::stoi(values[0]);
                return 0;
            },
            &count, nullptr);
    }
    sqlite3_close(db);
    return count;
}

// The fixtures' server makes patches into a cache of its own and logs every file request.
template <typename Base>
class PatchingServer : public Base {
protected:
    static constexpr uint64_t kMapBytes = 1 << 20;

    void SetUp() override {
        update_server::PatchSettings settings;
        settings.previousVersions = previousVersions_;
        this->server_.SetPatchCache(cache_.Path(), settings);
        this->server_.SetFileRequestObserver([this](const std::string& path) { log_.Add(path); });
        Base::SetUp();
    }

    // Publishes a version and waits until its patches are made, so the next sync lists them.
    void Publish(const std::string& version, const std::string& content) {
        this->repo_.AddMap(version, content);
        this->server_.CurrentCatalogue();
        ASSERT_TRUE(this->server_.WaitForPatches(std::chrono::minutes(5)));
    }

    // Whether the requests since the last look asked for the patch and for the whole map.
    ::testing::AssertionResult Asked(bool patch, bool whole) {
        const std::vector<std::string> asked = log_.Take();
        if (AskedForPatch(asked) == patch && AskedForWholeMap(asked) == whole) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "expected " << (patch ? "the" : "no") << " patch and " << (whole ? "the" : "no")
               << " whole map, asked for:\n" << Joined(asked);
    }

    int previousVersions_ = 2;
    TestTempFolder cache_;
    RequestLog log_;
};

class TovctlPatchTest : public PatchingServer<TovctlTargetTest> {
protected:
    // Version 1 installed on the card, version 2 published with its patch and synchronized.
    void InstallOldAndPublishNew(uint64_t bytes) {
        old_ = MapLike(bytes, 1);
        new_ = MapLike(bytes, 2);
        ASSERT_FALSE(old_.empty());
        repo_.AddMap("1.0", old_);
        EXPECT_SUCCESS(RunOnCard({"sync"}));
        EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
        ASSERT_TRUE(ReadFile(OnCard("maps/cz.map")) == old_);
        Publish("2.0", new_);
        EXPECT_SUCCESS(RunOnCard({"sync"}));
        ASSERT_GT(ListedPatches(data_ / "packages"), 0);
        log_.Take();
    }
    // Nothing of a patch or of a download is left in the working folder.
    std::vector<std::string> WorkingLeftovers() const {
        std::vector<std::string> left = PartialFiles();
        for (const auto& entry : fs::recursive_directory_iterator(data_.Path())) {
            if (IsPatchLeftover(entry.path().string())) left.push_back(entry.path().string());
        }
        return left;
    }

    std::string old_;
    std::string new_;
};

TEST_F(TovctlPatchTest, AnUpdateFromTheOldVersionDownloadsThePatchNotTheFile) {
    InstallOldAndPublishNew(kMapBytes);
    Outcome update = RunOnCard({"install", "map-cz"});
    EXPECT_SUCCESS(update);
    EXPECT_TRUE(Asked(/*patch=*/true, /*whole=*/false));
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == new_);
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
    EXPECT_EQ(WorkingLeftovers(), std::vector<std::string>{});
    // The card's database records the new file's digest: the next update patches from it.
    EXPECT_SUCCESS(RunOnCard({"verify"}));
}

// An installed file that is not what the database records is never patched into a wrong
// result: the patch fails its checks and the whole file comes instead.
TEST_F(TovctlPatchTest, ADamagedInstalledFileGetsTheWholeFile) {
    struct Case {
        const char* name;
        void (*damage)(std::string& bytes);
    };
    const Case cases[] = {
        {"bytes changed", [](std::string& bytes) {
             for (size_t at = bytes.size() / 3; at < bytes.size() / 3 + 64; ++at) bytes[at] ^= 0x5a;
         }},
        {"cut short", [](std::string& bytes) { bytes.resize(bytes.size() - 4096); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallOldAndPublishNew(kMapBytes);
        std::string damaged = old_;
        c.damage(damaged);
        WriteFile(OnCard("maps/cz.map"), damaged);

        EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
        EXPECT_TRUE(Asked(/*patch=*/true, /*whole=*/true));
        EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == new_);
        EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
        EXPECT_EQ(WorkingLeftovers(), std::vector<std::string>{});
        // Back to the old version for the next case.
        EXPECT_SUCCESS(RunOnCard({"remove", "map-cz"}));
        fs::remove_all(repo_ / "maps/cz/2.0");
    }
}

// A patch the server cannot give, or gives other bytes than it listed, is never applied: the
// whole file comes instead, at once.
TEST_F(TovctlPatchTest, AMissingOrAlteredPatchGetsTheWholeFile) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& patch);
    };
    const Case cases[] = {
        {"altered", [](const std::string& patch) {
             std::string bytes = ReadFile(patch);
             bytes[bytes.size() / 2] ^= 0x01;
             WriteFile(patch, bytes);
         }},
        // Still listed: the server keeps what it learnt of the patch beside it.
        {"missing", [](const std::string& patch) { fs::remove(patch); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallOldAndPublishNew(kMapBytes);
        int spoiled = 0;
        for (const auto& entry : fs::recursive_directory_iterator(cache_.Path())) {
            if (entry.path().extension() == ".tovpatch") {
                c.spoil(entry.path().string());
                ++spoiled;
            }
        }
        ASSERT_EQ(spoiled, 1);

        EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
        EXPECT_TRUE(Asked(/*patch=*/true, /*whole=*/true));
        EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == new_);
        EXPECT_EQ(WorkingLeftovers(), std::vector<std::string>{});
        EXPECT_SUCCESS(RunOnCard({"remove", "map-cz"}));
        fs::remove_all(repo_ / "maps/cz/2.0");
    }
}

// The data folder as the target: the installed file is read where it lies.
TEST_F(TovctlPatchTest, AnUpdateInTheDataFolderDownloadsThePatch) {
    old_ = MapLike(kMapBytes, 1);
    new_ = MapLike(kMapBytes, 2);
    repo_.AddMap("1.0", old_);
    EXPECT_SUCCESS(Run({"sync"}));
    EXPECT_SUCCESS(Run({"install", "map-cz"}));
    ASSERT_TRUE(ReadFile(data_ / "maps/cz.map") == old_);
    Publish("2.0", new_);
    EXPECT_SUCCESS(Run({"sync"}));
    log_.Take();

    EXPECT_SUCCESS(Run({"install", "map-cz"}));
    EXPECT_TRUE(Asked(/*patch=*/true, /*whole=*/false));
    EXPECT_TRUE(ReadFile(data_ / "maps/cz.map") == new_);
    EXPECT_EQ(WorkingLeftovers(), std::vector<std::string>{});
}

class TovctlOnePatchTest : public TovctlPatchTest {
protected:
    TovctlOnePatchTest() { previousVersions_ = 1; }
};

// Only the patch from 2.0 is made for 3.0: a card with 1.0 downloads the whole file.
TEST_F(TovctlOnePatchTest, APatchForAnotherVersionIsNeverUsed) {
    InstallOldAndPublishNew(kMapBytes);
    const std::string third = MapLike(kMapBytes + 8192, 2);
    Publish("3.0", third);
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    ASSERT_GT(ListedPatches(data_ / "packages"), 0);
    log_.Take();

    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    EXPECT_TRUE(Asked(/*patch=*/false, /*whole=*/true));
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == third);
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 3.0", "navigator 1.0"}));
}

// Killed while the patch is applied into the working folder: the card keeps one whole version
// and the next run finishes the update without downloading the patch again.
TEST_F(TovctlPatchTest, AKillDuringThePatchApplicationLeavesTheCardWhole) {
    // Large enough that the application takes a while, small enough for sanitizer runs.
    InstallOldAndPublishNew(12 << 20);
    fs::create_directories(data_ / "maps");
    {
        TovctlProcess update(Arguments({"--target", CardPath(), "install", "map-cz"}));
        ASSERT_TRUE(WaitForName(data_ / "maps", IN_CREATE, "cz.map~"));
        update.Signal(SIGKILL);
        update.Wait();
    }
    const std::vector<std::string> first = log_.Take();
    EXPECT_TRUE(AskedForPatch(first)) << Joined(first);
    const std::vector<std::string> recorded = InstalledOnCard();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == (recorded[0] == "map-cz 2.0" ? new_ : old_))
        << recorded[0];

    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    // The patch was whole before its application began: it is applied again, not fetched.
    const std::vector<std::string> second = log_.Take();
    EXPECT_FALSE(AskedForPatch(second)) << Joined(second);
    EXPECT_FALSE(AskedForWholeMap(second)) << Joined(second);
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == new_);
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
    EXPECT_EQ(WorkingLeftovers(), std::vector<std::string>{});
}

class TovctlDevicePatchTest : public PatchingServer<TovctlDeviceTest> {};

// A device's installed file is copied back into the working folder and patched there.
TEST_F(TovctlDevicePatchTest, AnUpdateOnADeviceDownloadsThePatch) {
    const std::string old = MapLike(kMapBytes, 1);
    const std::string fresh = MapLike(kMapBytes, 2);
    repo_.AddMap("1.0", old);
    EXPECT_SUCCESS(RunOnDevice({"sync"}));
    EXPECT_SUCCESS(RunOnDevice({"install", "map-cz"}));
    ASSERT_TRUE(ReadFile(OnCard("maps/cz.map")) == old);
    Publish("2.0", fresh);
    EXPECT_SUCCESS(RunOnDevice({"sync"}));
    log_.Take();

    EXPECT_SUCCESS(RunOnDevice({"install", "map-cz"}));
    EXPECT_TRUE(Asked(/*patch=*/true, /*whole=*/false));
    EXPECT_TRUE(ReadFile(OnCard("maps/cz.map")) == fresh);
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 2.0", "navigator 1.0"}));
    for (const auto& entry : fs::recursive_directory_iterator(data_.Path())) {
        EXPECT_FALSE(IsPatchLeftover(entry.path().string())) << entry.path();
    }
}

}  // namespace
}  // namespace tovctl
