// The device reader on its own, with a scripted agent.

#include "tools/install_target/DeviceTarget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quorvalib/files/Md5.h"
#include "quorvalib/files/TestTempFolder.h"
#include "tools/device_link/AgentClient.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/install_target/DeviceTargetFixture_test.h"
#include "updaterlib/PackageRecords.h"

namespace kestrova_wizard {
namespace {

using updaterlib::InstalledFile;
using ReadEnd = InstallTarget::ReadEnd;

// The device reader on its own, over a connection of this process, with a scripted agent.
class DeviceTargetReading : public ::testing::Test {
protected:
    // Each test gets a fresh device server and connection, with only "maps/cz.map" (bytes "map
    // bytes") written on the card.
    void SetUp() override {
        ASSERT_TRUE(device_.Start());
        ASSERT_TRUE(connector_->Connect());
        device_.device.WriteFile("Storage Card/Quorva GPS Navigation/maps/cz.map", "map bytes");
    }

    DeviceTarget Files(DeviceTarget::AgentQuery agent) {
        // The folder mixes "\" and "/" to exercise DevicePath's conversion. Copy-backs land in the
        // test's temporary folder.
        return DeviceTarget(connector_, Astring("\\Storage Card/Quorva GPS Navigation/"),
                            Astring(work_.Path()), std::move(agent));
    }
    // Builds the relative path the way installed-file records do, so tests pass the same form the
    // installer uses.
    static std::string File(const std::string& dir, const std::string& name) {
        InstalledFile file;
        file.targetDir = dir;
        file.filePath = name;
        return file.Relative();
    }

    kestrova_wizard::testing::DeviceServer device_;
    std::shared_ptr<RapiConnector> connector_ = std::make_shared<RapiConnector>();
    TestTempFolder work_;
    // One "command argument" entry per agent call, so tests can count the queries.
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
    // kAnswered with an empty value means "answer the real digest". In "agent failed", cz.map
    // exists, so Absence gives kUnreadable with no copy-back.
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
        // After a fallback, agentOffers_ is cleared and the second call adds no query. After a
        // digest or a kAgentFailed, the agent is asked again.
        EXPECT_EQ(asked_.size(), c.copied ? 1u : 2u);
        // The copy-back file is removed after every digest computed here.
        EXPECT_FALSE(std::filesystem::exists(work_ / ".verify-copy"));
    }
}

TEST_F(DeviceTargetReading, MissingFilesAndUnsafePaths) {
    DeviceTarget files = Files([](const std::string&, const std::string&, std::string&) {
        return int{AgentClient::kAgentFailed};
    });
    // With the agent always failing, Absence reports a missing file in an existing folder and in a
    // missing folder as kMissing.
    EXPECT_EQ(files.DigestOf(File("maps", "gone.map"), {}).end, ReadEnd::kMissing);
    EXPECT_EQ(files.DigestOf(File("nowhere", "gone.map"), {}).end,
              ReadEnd::kMissing);
    EXPECT_EQ(files.Presence(File("maps", "cz.map")), ReadEnd::kDone);
    EXPECT_EQ(files.Presence(File("maps", "gone.map")), ReadEnd::kMissing);
    // "maps" is a folder, so Presence reports kNotRegular.
    EXPECT_EQ(files.Presence(File("", "maps")), ReadEnd::kNotRegular);
    // ".." and absolute device paths are refused before the device or agent is asked.
    EXPECT_EQ(files.DigestOf(File("..", "cz.map"), {}).end, ReadEnd::kUnsafe);
    EXPECT_EQ(files.DigestOf(File("", "\\Windows\\x.exe"), {}).end,
              ReadEnd::kUnsafe);
}

TEST_F(DeviceTargetReading, FreeRoomIsTheRoomOfTheVolumeHoldingTheFolder) {
    const struct {
        const char* name;
        int result;
        // Each entry holds a quoted volume path, then two figures; "300/4000" is expected to give
        // 300 free bytes. "\Storage Card2\" is no prefix of the folder, and "0/0" is a card
        // without figures, which hides the root's room.
        const char* volumes;  // the agent's "GetMountPoints" value
        bool known;
        uint64_t bytes;
    } cases[] = {
        {"the card, not the object store", AgentClient::kAnswered,
         "\"\\\":1000/2000;\"\\Storage Card\\\":300/4000;", true, 300},
        {"a card reported without its backslash, in another case", AgentClient::kAnswered,
         "\"\\\":1000/2000;\"\\STORAGE CARD\":300/4000;", true, 300},
        {"a full card is known to be full", AgentClient::kAnswered,
         "\"\\Storage Card\\\":0/4000;", true, 0},
        {"only a volume that does not hold it", AgentClient::kAnswered,
         "\"\\Storage Card2\\\":300/4000;", false, 0},
        {"a card without figures", AgentClient::kAnswered,
         "\"\\\":1000/2000;\"\\Storage Card\\\":0/0;", false, 0},
        {"the agent did not run", AgentClient::kAgentDidNotRun, "", false, 0},
        {"the agent failed", AgentClient::kAgentFailed, "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked_.clear();
        DeviceTarget files = Files([&](const std::string& command, const std::string& argument,
                                      std::string& value) {
            asked_.push_back(command + " " + argument);
            value = c.volumes;
            return c.result;
        });
        const InstallTarget::Room room = files.FreeRoom();
        EXPECT_EQ(room.known, c.known);
        if (c.known) EXPECT_EQ(room.bytes, c.bytes);
        // FreeRoom asks exactly once, with an empty argument, whatever the agent returns.
        EXPECT_EQ(asked_, std::vector<std::string>{"GetMountPoints "});
    }
    // Without an agent the room is what the listing said, unknown unless it was set.
    DeviceTarget plain(connector_, Astring("\\Storage Card/Quorva GPS Navigation/"));
    EXPECT_FALSE(plain.FreeRoom().known);
}

// Uses the real agent deployed to the test device, not a scripted one.
TEST_F(DeviceTargetReading, FreeRoomFollowsWhatTheDeviceStores) {
    auto agent = std::make_shared<AgentClient>();
    agent->connector = connector_;
    ASSERT_TRUE(DeployAgent(*connector_));
    agent->agentInstalled = true;
    DeviceTarget files = Files([agent](const std::string& command, const std::string& argument,
                                       std::string& value) {
        return RunCommand(*agent, command, argument, value);
    });
    const InstallTarget::Room before = files.FreeRoom();
    ASSERT_TRUE(before.known);
    // The card's capacity (1 GiB), less what it stores: never the object store's 64 MiB.
    EXPECT_LE(before.bytes, uint64_t{1} << 30);
    EXPECT_GT(before.bytes, uint64_t{64} << 20);
    device_.device.WriteFile("Storage Card/Quorva GPS Navigation/maps/big.map",
                             std::string(1 << 20, 'x'));
    const InstallTarget::Room after = files.FreeRoom();
    ASSERT_TRUE(after.known);
    // The 1 MiB just written must show up, so FreeRoom asks the agent on every call rather than
    // keeping an earlier answer.
    EXPECT_LE(after.bytes + (1 << 20), before.bytes);
}

}  // namespace
}  // namespace kestrova_wizard
