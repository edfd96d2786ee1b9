// tovctl verify [--repair] on the data folder, a card folder and a running tov-device, and the
// readers of installed files on their own.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "quorvalib/files/Md5.h"
#include "tools/device_link/AgentClient.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/install_target/CardTarget.h"
#include "tools/install_target/DeviceTarget.h"
#include "tools/tovctl/ProgressDisplay.h"
#include "tools/tovctl/TovctlFixture_test.h"
#include "tools/tovctl/VerifyCommand.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
using kestrova_wizard::CardTarget;
using kestrova_wizard::DeviceTarget;
using kestrova_wizard::InstallTarget;
using ReadEnd = kestrova_wizard::InstallTarget::ReadEnd;

// The three kinds of harm a worn card does to a file.
void Truncate(const std::string& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}
void ChangeOneByte(const std::string& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::string content = ReadFile(path);
    content[content.size() / 2] ^= 0x20;
    WriteFile(path, content);
}

// Lines of a text that contain every one of `parts`.
size_t LinesWith(const std::string& text, const std::vector<std::string>& parts) {
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

TEST_F(TovctlTargetTest, VerifyFindsTruncatedChangedAndMissingFilesAndRepairMendsThem) {
    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    Outcome whole = RunOnCard({"verify"});
    EXPECT_SUCCESS(whole);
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
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
    EXPECT_SUCCESS(RunOnCard({"verify"}));
}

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
    std::filesystem::create_directory_symlink(outside / "config", OnCard("config"));

    Outcome verify = RunOnCard({"verify"});
    EXPECT_EQ(verify.exit, 1);
    EXPECT_NE(verify.out.find("  not a file  maps/cz.map\n"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("  not a file  config/defaults.cfg\n"), std::string::npos)
        << verify.out;
}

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
    WriteFile(repo_ / "maps/cz/1.0/cz.map", "not the map the catalogue describes");
    Outcome failed = Run({"verify", "--repair"});  // checked twice, the second after 20 s
    EXPECT_EQ(failed.exit, 1);
    EXPECT_NE(failed.err.find("verify --repair failed with code 19"), std::string::npos)
        << failed.err;

    WriteFile(repo_ / "maps/cz/1.0/cz.map", RepositoryFixture::kMapV1);
    EXPECT_SUCCESS(Run({"verify", "--repair"}));
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), RepositoryFixture::kMapV1);
}

class TovctlDeviceVerifyTest : public TovctlDeviceTest {
protected:
    // tov-device again, now logging every request it serves.
    void RestartLoggingRequests() {
        ASSERT_TRUE(device_.Stop());
        rapi::testing::TovDeviceProcess::Options options;
        options.profile = device_.device.ProfileFile();
        options.requestLog = requestLog_ / "requests.log";
        std::filesystem::remove(options.requestLog);
        ASSERT_TRUE(device_.server.Start(device_.device.Root(), options));
        device_.address.reset();  // its end clears the address the new one sets
        device_.address = std::make_unique<rapi::testing::ScopedServerAddress>(
            device_.server.Address());
    }
    std::string Requests() const { return ReadFile(requestLog_ / "requests.log"); }

    TestTempFolder requestLog_;
};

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
    EXPECT_EQ(ReadFile(OnCard("cvars.bin")), "rewritten by the application");
    EXPECT_EQ(InstalledOnCard(),
              (std::vector<std::string>{"map-cz 1.0", "navigator 1.0", "settings 1.0"}));
    EXPECT_SUCCESS(RunOnDevice({"verify"}));
}

// The device reader on its own, over a connection of this process, with a scripted agent.
class DeviceTargetReading : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device_.Start());
        ASSERT_TRUE(connector_->Connect());
        device_.device.WriteFile("Storage Card/Quorva GPS Navigation/maps/cz.map", "map bytes");
    }

    DeviceTarget Files(DeviceTarget::AgentQuery agent) {
        return DeviceTarget(connector_, Astring("\\Storage Card/Quorva GPS Navigation/"),
                            Astring(work_.Path()), std::move(agent));
    }
    static std::string File(const std::string& dir, const std::string& name) {
        InstalledFile file;
        file.targetDir = dir;
        file.filePath = name;
        return file.Relative();
    }

    kestrova_wizard::testing::DeviceServer device_;
    std::shared_ptr<RapiConnector> connector_ = std::make_shared<RapiConnector>();
    TestTempFolder work_;
    std::vector<std::string> asked_;
};

TEST_F(DeviceTargetReading, AgentDigestsWithoutCopyingAndCopiesOnlyWhereTheAgentCannot) {
    const std::string digest = Md5::Of("map bytes").HexDigest().str();
    struct Case {
        const char* name;
        int result;
        const char* value;
        ReadEnd kind;
        bool copied;  // the file was copied back to be digested here
    };
    const Case cases[] = {
        {"digest answered", AgentClient::kAnswered, "", ReadEnd::kDone, false},
        {"not implemented", AgentClient::kAnswered, "not implemented",
         ReadEnd::kDone, true},
        {"agent did not run", AgentClient::kAgentDidNotRun, "", ReadEnd::kDone, true},
        {"agent failed", AgentClient::kAgentFailed, "", ReadEnd::kUnreadable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked_.clear();
        DeviceTarget files = Files([&](const std::string& command, const std::string& argument,
                                      std::string& value) {
            asked_.push_back(command + " " + argument);
            value = c.result == AgentClient::kAnswered && !*c.value ? digest : c.value;
            return c.result;
        });
        const InstallTarget::Digest got = files.DigestOf(File("maps", "cz.map"), {});
        EXPECT_EQ(got.end, c.kind);
        if (c.kind == ReadEnd::kDone) {
            EXPECT_EQ(got.md5, digest);
        }
        EXPECT_EQ(files.CopiedBack(), c.copied ? 1u : 0u);
        EXPECT_EQ(asked_, (std::vector<std::string>{
                              "GetMD5FileChecksum \"\\Storage Card\\Quorva GPS "
                              "Navigation\\maps\\cz.map\""}));
        // An agent that does not offer the command is not asked again.
        files.DigestOf(File("maps", "cz.map"), {});
        EXPECT_EQ(asked_.size(), c.copied ? 1u : 2u);
        EXPECT_FALSE(std::filesystem::exists(work_ / ".verify-copy"));
    }
}

TEST_F(DeviceTargetReading, MissingFilesAndUnsafePaths) {
    DeviceTarget files = Files([](const std::string&, const std::string&, std::string&) {
        return int{AgentClient::kAgentFailed};
    });
    EXPECT_EQ(files.DigestOf(File("maps", "gone.map"), {}).end, ReadEnd::kMissing);
    EXPECT_EQ(files.DigestOf(File("nowhere", "gone.map"), {}).end,
              ReadEnd::kMissing);
    EXPECT_EQ(files.Presence(File("maps", "cz.map")), ReadEnd::kDone);
    EXPECT_EQ(files.Presence(File("maps", "gone.map")), ReadEnd::kMissing);
    EXPECT_EQ(files.Presence(File("", "maps")), ReadEnd::kNotRegular);
    EXPECT_EQ(files.DigestOf(File("..", "cz.map"), {}).end, ReadEnd::kUnsafe);
    EXPECT_EQ(files.DigestOf(File("", "\\Windows\\x.exe"), {}).end,
              ReadEnd::kUnsafe);
}

TEST(CardTargetReading, ReadsOnlyRegularFilesInsideTheFolder) {
    TestTempFolder card;
    TestTempFolder outside;
    WriteFile(card / "maps/cz.map", "map bytes");
    WriteFile(outside / "secret", "map bytes");
    std::filesystem::create_symlink(outside / "secret", card / "maps/link.map");
    std::filesystem::create_directory_symlink(outside.Path(), card / "out");
    ASSERT_EQ(mkfifo((card / "maps/pipe.map").c_str(), 0600), 0);
    CardTarget files(card.Path() + "/", false);
    auto file = [](const std::string& dir, const std::string& name) {
        InstalledFile installed;
        installed.targetDir = dir;
        installed.filePath = name;
        return installed;
    };
    using Digest = InstallTarget::Digest;
    const struct {
        InstalledFile file;
        ReadEnd kind;
    } cases[] = {
        {file("maps", "cz.map"), ReadEnd::kDone},
        {file("", "maps\\cz.map"), ReadEnd::kDone},  // a card's folders may be "\" separated
        {file("maps", "link.map"), ReadEnd::kNotRegular},
        {file("out", "secret"), ReadEnd::kNotRegular},
        {file("maps", "pipe.map"), ReadEnd::kNotRegular},  // never blocks on opening
        {file("maps", "gone.map"), ReadEnd::kMissing},
        {file("nowhere", "gone.map"), ReadEnd::kMissing},
        {file("../" + std::filesystem::path(outside.Path()).filename().string(), "secret"),
         ReadEnd::kUnsafe},
        {file("", outside / "secret"), ReadEnd::kUnsafe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.Relative());
        const Digest digest = files.DigestOf(c.file.Relative(), {});
        EXPECT_EQ(digest.end, c.kind);
        if (c.kind == ReadEnd::kDone) {
            EXPECT_EQ(digest.md5, Md5::Of("map bytes").HexDigest().str());
        }
        EXPECT_EQ(files.Presence(c.file.Relative()), c.kind);
    }
    EXPECT_EQ(files.Weight(file("maps", "cz.map").Relative()), 9u);
    // A reading stopped by the caller ends at once.
    EXPECT_EQ(files.DigestOf(file("maps", "cz.map").Relative(), [](uint64_t) { return false; }).end,
              ReadEnd::kCancelled);
}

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
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    ProgressDisplay progress(sink, false);

    VerifyCommand whole(files, progress, [] { return false; });
    const VerifyReport all = whole.Run({package});
    EXPECT_FALSE(all.cancelled);
    ASSERT_EQ(all.damaged.size(), 1u);
    EXPECT_EQ(all.damaged[0].problems,
              (std::vector<std::pair<std::string, FileState>>{{"b.map", FileState::kDamaged}}));
    EXPECT_EQ(all.DamagedIds(), std::vector<int32_t>{7});

    // Asked once per file before it is read, and again while it is read.
    int asked = 0;
    VerifyCommand stopped(files, progress, [&asked] { return ++asked > 2; });
    const VerifyReport part = stopped.Run({package});
    EXPECT_TRUE(part.cancelled);
    EXPECT_FALSE(part.Whole());
    EXPECT_TRUE(part.damaged.empty());
    std::fclose(sink);
}

}  // namespace
}  // namespace tovctl
