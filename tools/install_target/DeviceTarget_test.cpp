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

}  // namespace
}  // namespace kestrova_wizard
