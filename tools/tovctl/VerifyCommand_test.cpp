// tovctl verify [--repair] on the data folder, a card folder and a running tov-device, and the
// verification's own stopping.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "quorvalib/files/Md5.h"
#include "tools/install_target/CardTarget.h"
#include "tools/tovctl/ProgressDisplay.h"
#include "tools/tovctl/TovctlFixture_test.h"
#include "tools/tovctl/VerifyCommand.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
using kestrova_wizard::CardTarget;

// The three kinds of harm a worn card does to a file.
void Truncate(const std::string& path) {
    // Write permission is added first, so a read-only installed file can still be resized.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // Halving keeps the file present but short, so its digest changes; for example, 10 bytes
    // become 5.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}
void ChangeOneByte(const std::string& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::string content = ReadFile(path);
    // XOR with 0x20 changes the middle byte without changing the size, so only a digest comparison
    // can notice it. The file must be non-empty for this index to exist.
    content[content.size() / 2] ^= 0x20;
    WriteFile(path, content);
}

// Lines of a text that contain every one of `parts`.
size_t LinesWith(const std::string& text, const std::vector<std::string>& parts) {
    // A line counts once however often its parts appear; an empty parts list counts every line.
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

// Installs onto the card, damages three files in three different ways, then checks that verify
// lists each one under its package, exits 1 and leaves the database alone, and that --repair
// restores the original bytes.
TEST_F(TovctlTargetTest, VerifyFindsTruncatedChangedAndMissingFilesAndRepairMendsThem) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    Outcome whole = RunOnCard({"verify"});
    EXPECT_SUCCESS(whole);
    // Installing map-cz leaves two packages installed: map-cz with one file and navigator with
    // two.
    EXPECT_NE(whole.out.find("Verifying 3 files of 2 installed packages in '" + card_.Path() +
                             "/Quorva GPS Navigation/'"),
              std::string::npos)
        << whole.out;
    EXPECT_NE(whole.out.find("All 2 installed packages are whole (3 files).\n"), std::string::npos)
        << whole.out;

    Truncate(OnCard("navigator.bin"));
    ChangeOneByte(OnCard("maps/cz.map"));
    std::filesystem::remove(OnCard("config/defaults.cfg"));
    const std::string databaseBefore = ReadFile(OnCard("packages"));

    Outcome damaged = RunOnCard({"verify"});
    EXPECT_EQ(damaged.exit, 1) << damaged.out << damaged.err;
    // Packages appear by name, with the files in recorded order. The truncated and the changed
    // file both count as damaged, giving 1 missing and 2 damaged.
    EXPECT_NE(damaged.out.find("map-cz 1.0: 1 of 1 files not whole\n"
                               "  damaged     maps/cz.map\n"
                               "navigator 1.0: 2 of 2 files not whole\n"
                               "  damaged     navigator.bin\n"
                               "  missing     config/defaults.cfg\n"
                               "2 of 2 installed packages are damaged: 1 missing and 2 "
                               "damaged files. 'tovctl verify --repair' reinstalls them.\n"),
              std::string::npos)
        << damaged.out;
    // A check changes nothing on the card.
    EXPECT_EQ(ReadFile(OnCard("packages")), databaseBefore);
    // Verify without --repair leaves the missing file missing.
    EXPECT_FALSE(std::filesystem::exists(OnCard("config/defaults.cfg")));

    Outcome repair = RunOnCard({"verify", "--repair"});
    EXPECT_SUCCESS(repair);
    EXPECT_NE(repair.out.find("Repairing map-cz 1.0, navigator 1.0\n"), std::string::npos)
        << repair.out;
    EXPECT_NE(repair.out.find("Repaired map-cz 1.0, navigator 1.0: every file is whole.\n"),
              std::string::npos)
        << repair.out;
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), RepositoryFixture::kMapV1);
    EXPECT_EQ(ReadFile(OnCard("navigator.bin")), RepositoryFixture::kAppBinary);
    EXPECT_EQ(ReadFile(OnCard("config/defaults.cfg")), RepositoryFixture::kAppConfig);
    EXPECT_EQ(InstalledOnCard(), (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    // The repair leaves no partial files behind.
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
    EXPECT_SUCCESS(RunOnCard({"verify"}));
}

// Replaces a file, and a whole folder, with symbolic links to correct content outside the card.
// Both must be reported as not a file, so the right bytes behind a link never count as whole.
TEST_F(TovctlTargetTest, VerifyNeverReadsThroughAPlantedLink) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    // The right bytes, but outside the card: the file on the card is not whole.
    TestTempFolder outside;
    WriteFile(outside / "cz.map", RepositoryFixture::kMapV1);
    std::filesystem::remove(OnCard("maps/cz.map"));
    std::filesystem::create_symlink(outside / "cz.map", OnCard("maps/cz.map"));
    WriteFile(outside / "config/defaults.cfg", RepositoryFixture::kAppConfig);
    std::filesystem::remove_all(OnCard("config"));
    // Here the link is a folder in the path rather than the file itself, and it must still be
    // caught.
    std::filesystem::create_directory_symlink(outside / "config", OnCard("config"));

    Outcome verify = RunOnCard({"verify"});
    EXPECT_EQ(verify.exit, 1);
    EXPECT_NE(verify.out.find("  not a file  maps/cz.map\n"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("  not a file  config/defaults.cfg\n"), std::string::npos)
        << verify.out;
}

// An empty data folder verifies successfully with its own message. After one file is damaged, only
// map-cz is listed; navigator, still whole, does not appear.
TEST_F(TovctlTest, VerifyAndRepairTheDataFolder) {
    Outcome empty = Run({"verify"});
    EXPECT_SUCCESS(empty);
    EXPECT_NE(empty.out.find("No package is installed.\n"), std::string::npos) << empty.out;

    EXPECT_SUCCESS(Run({"sync"}));
    EXPECT_SUCCESS(Run({"install", "map-cz"}));
    ChangeOneByte(data_ / "maps/cz.map");
    Outcome damaged = Run({"verify"});
    EXPECT_EQ(damaged.exit, 1);
    EXPECT_NE(damaged.out.find("map-cz 1.0: 1 of 1 files not whole\n  damaged     maps/cz.map\n"),
              std::string::npos)
        << damaged.out;
    EXPECT_EQ(damaged.out.find("navigator 1.0:"), std::string::npos) << damaged.out;

    EXPECT_SUCCESS(Run({"verify", "--repair"}));
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), RepositoryFixture::kMapV1);
    EXPECT_EQ(InstalledIn(data_ / "packages"),
              (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    EXPECT_SUCCESS(Run({"verify"}));
}

TEST_F(TovctlTest, RepairThatCannotDownloadFailsAndALaterRepairMends) {
    EXPECT_SUCCESS(Run({"sync"}));
    EXPECT_SUCCESS(Run({"install", "map-cz"}));
    ChangeOneByte(data_ / "maps/cz.map");
    // Damaged, not longer: a body beyond the declared size is cut there.
    WriteFile(repo_ / "maps/cz/1.0/cz.map",
              std::string(std::string(RepositoryFixture::kMapV1).size(), '?'));
    Outcome failed = Run({"verify", "--repair"});  // checked twice, the second after 20 s
    EXPECT_EQ(failed.exit, 1);
    // The repair's failure code appears on stderr while the command exits 1.
    EXPECT_NE(failed.err.find("verify --repair failed with code 19"), std::string::npos)
        << failed.err;

    // With the repository content restored, the next repair succeeds, so the failed attempt left
    // nothing that blocks it.
    WriteFile(repo_ / "maps/cz/1.0/cz.map", RepositoryFixture::kMapV1);
    EXPECT_SUCCESS(Run({"verify", "--repair"}));
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), RepositoryFixture::kMapV1);
}

class TovctlDeviceVerifyTest : public TovctlDeviceTest {
protected:
    // tov-device again, now logging every request it serves.
    void RestartLoggingRequests() {
        // The running device is stopped first, so a new server can start on the same root with a
        // request log.
        ASSERT_TRUE(device_.Stop());
        rapi::testing::TovDeviceProcess::Options options;
        options.profile = device_.device.ProfileFile();
        options.requestLog = requestLog_ / "requests.log";
        // The old log is removed, so Requests shows only what the restarted server served.
        std::filesystem::remove(options.requestLog);
        ASSERT_TRUE(device_.server.Start(device_.device.Root(), options));
        device_.address.reset();  // its end clears the address the new one sets
        device_.address = std::make_unique<rapi::testing::ScopedServerAddress>(
            device_.server.Address());
    }
    std::string Requests() const { return ReadFile(requestLog_ / "requests.log"); }

    TestTempFolder requestLog_;
};

// Installs three packages on the device, rewrites the settings file, damages a map and removes a
// config file. Verify must report only the last two, and it must get its digests from the agent
// process rather than by copying files back.
TEST_F(TovctlDeviceVerifyTest, VerifyUsesTheAgentsDigestsAndRepairMends) {
    EXPECT_SUCCESS(RunOnDevice({"sync"}));
    EXPECT_SUCCESS(RunOnDevice({"install", "map-cz", "settings"}));
    // The navigation application rewrites its settings: that is no damage.
    WriteFile(OnCard("cvars.bin"), "rewritten by the application");
    ChangeOneByte(OnCard("maps/cz.map"));
    std::filesystem::remove(OnCard("config/defaults.cfg"));
    RestartLoggingRequests();

    Outcome verify = RunOnDevice({"verify"});
    EXPECT_EQ(verify.exit, 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("map-cz 1.0: 1 of 1 files not whole\n"
                              "  damaged     maps/cz.map\n"
                              "navigator 1.0: 1 of 2 files not whole\n"
                              "  missing     config/defaults.cfg\n"),
              std::string::npos)
        << verify.out;
    // The settings package is absent from the output, because its rewritten file only has to be
    // present.
    EXPECT_EQ(verify.out.find("settings"), std::string::npos) << verify.out;

    // The digests came from the agent: no package file was opened through the Remote API,
    // so none was copied back; the agent ran once per compared file (3) at least.
    const std::string requests = Requests();
    for (const char* file : {"cz.map", "navigator.bin", "defaults.cfg"}) {
        EXPECT_EQ(LinesWith(requests, {"CreateFile '", file}), 0u) << file << "\n" << requests;
    }
    EXPECT_GE(LinesWith(requests, {"CreateProcess '", "tov_agent.exe"}), 3u) << requests;
    // The log does show files opened through the Remote API: the database copied in.
    EXPECT_GE(LinesWith(requests, {"CreateFile '", "Navigation/packages'"}), 1u) << requests;

    EXPECT_SUCCESS(RunOnDevice({"verify", "--repair"}));
    EXPECT_EQ(ReadFile(OnCard("maps/cz.map")), RepositoryFixture::kMapV1);
    EXPECT_EQ(ReadFile(OnCard("config/defaults.cfg")), RepositoryFixture::kAppConfig);
    // The repair leaves the application's rewritten settings as they are.
    EXPECT_EQ(ReadFile(OnCard("cvars.bin")), "rewritten by the application");
    EXPECT_EQ(InstalledOnCard(),
              (std::vector<std::string>{"map-cz 1.0", "navigator 1.0", "settings 1.0"}));
    EXPECT_SUCCESS(RunOnDevice({"verify"}));
}

// Drives VerifyCommand directly on a card folder. The record for b.map holds the digest of
// "second", but the file holds "second, changed", so a full run finds only b.map damaged.
TEST(VerifyCommand, StopsBetweenReadsWhenAskedAndReportsWhatItFound) {
    TestTempFolder card;
    WriteFile(card / "a.map", "first");
    WriteFile(card / "b.map", "second, changed");
    WriteFile(card / "c.map", "third");
    auto file = [](const std::string& name, const std::string& content) {
        InstalledFile installed;
        installed.filePath = name;
        installed.md5 = Md5::Of(content).HexDigest().str();
        return installed;
    };
    InstalledPackage package;
    package.id = 7;
    package.name = "maps";
    package.version = "1";
    package.files = {file("a.map", "first"), file("b.map", "second"), file("c.map", "third")};
    CardTarget files(card.Path(), false);
    // Progress goes to a temporary file, so it does not mix with the test's own output.
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    ProgressDisplay progress(sink, false);

    // A callback that never asks to stop gives a full, uncancelled run.
    VerifyCommand whole(files, progress, [] { return false; });
    const VerifyReport all = whole.Run({package});
    EXPECT_FALSE(all.cancelled);
    ASSERT_EQ(all.damaged.size(), 1u);
    EXPECT_EQ(all.damaged[0].problems,
              (std::vector<std::pair<std::string, FileState>>{{"b.map", FileState::kDamaged}}));
    EXPECT_EQ(all.DamagedIds(), std::vector<int32_t>{7});

    // Asked once per file before it is read, and again while it is read.
    int asked = 0;
    // The first two asks return false and every later one returns true. The run therefore stops
    // during a.map's read or at the ask before b.map, and b.map is never compared in full.
    VerifyCommand stopped(files, progress, [&asked] { return ++asked > 2; });
    const VerifyReport part = stopped.Run({package});
    EXPECT_TRUE(part.cancelled);
    EXPECT_FALSE(part.Whole());
    // Empty although b.map is damaged, because the findings of an unfinished package are never
    // added.
    EXPECT_TRUE(part.damaged.empty());
    std::fclose(sink);
}

}  // namespace
}  // namespace tovctl
