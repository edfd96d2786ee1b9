/*
 * Tests deploying the agent, running one command and parsing its answers, against a
 * RemoteDeviceTest server whose device files live in a host folder that device.Host and
 * device.WriteFile reach. Each fixture test starts the server, then connects a client and deploys
 * the real agent. Some tests then replace the agent with a shell script that fails, stalls or
 * exits without answering, so each result code of RunAgent and RunCommand can be reached. The
 * parser and MountPoint tests need no server.
 */
#include "tools/device_link/AgentClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/device_link/EmbeddedPrograms.h"
#include "tools/device_link/RemoteDeviceFixture_test.h"

namespace {

namespace fs = std::filesystem;

// The server profile gives each volume its capacity; the mount point test expects totals equal to
// these and free bytes equal to capacity minus what is stored on the volume.
constexpr char kProfile[] =
    "note_prj = yes\n"
    "[volume \\]\n"
    "capacity = 67108864\n"
    "[volume \\Storage Card]\n"
    "capacity = 1073741824\n";

// Lets embedded program bytes be compared with host file contents as strings.
std::string Bytes(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An answer file as the agent writes it: UTF-16LE, no byte-order mark.
std::string AnswerFile(const std::string& section, const std::string& value) {
    // Each character gets a zero high byte, which is UTF-16LE only for ASCII text: "[A]\nv"
    // becomes "[\0A\0]\0\n\0v\0".
    std::string bytes;
    for (const char c : "[" + section + "]\n" + value) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class AgentClientTest : public RemoteDeviceTest {
protected:
    // The installed flag comes from the deployment, so a client whose deployment failed is refused
    // commands, as CommandsNeedAnInstalledAgentAndAnAnswer checks.
    AgentClient ConnectedClient() {
        AgentClient client;
        EXPECT_TRUE(client.connector->Connect());
        client.agentInstalled = DeployAgent(*client.connector);
        EXPECT_TRUE(client.agentInstalled);
        return client;
    }

    // Replaces the deployed agent with a shell script.
    void FakeAgent(const std::string& script) {
        fs::remove(device.Host("tov_agent.exe"));
        std::ofstream(device.Host("tov_agent.exe")) << "#!/bin/sh\n" << script;
        // Makes the script executable for its owner.
        fs::permissions(device.Host("tov_agent.exe"), fs::perms::owner_all);
        EXPECT_TRUE(rapi::testing::AllowProgram(ProgramList(), device.Host("tov_agent.exe")));
        // A script starts only with its interpreter allowed too.
        EXPECT_TRUE(rapi::testing::AllowProgram(ProgramList(), "/bin/sh"));
    }

    // Ended device programs are reaped by the server (bounded wait for that state).
    bool NoZombiesWithin(std::chrono::seconds bound) {
        // Polls every 10 ms until the server counts no unreaped programs, failing once the bound
        // has passed.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (server.Zombies() > 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
};

// The first deployment runs without "\Windows\PlayMP3.exe", so only the agent is written and no
// Windows folder appears; after the marker is written a second deployment adds the launcher and
// leaves the marker as it was. The last two checks keep the byte comparisons from passing merely
// because both programs are empty or equal.
TEST_F(AgentClientTest, DeploysTheAgentAndTheLauncherOnlyWhereThePlayerIs) {
    StartServer();
    AgentClient client = ConnectedClient();
    EXPECT_EQ(ReadHost("tov_agent.exe"), Bytes(EmbeddedProgram(kAgentProgramId)));
    EXPECT_FALSE(fs::exists(device.Host("Windows")));

    device.WriteFile("Windows/PlayMP3.exe", "stock player");
    EXPECT_TRUE(DeployAgent(*client.connector));
    EXPECT_EQ(ReadHost("Windows/StockNavi.exe"), Bytes(EmbeddedProgram(kLauncherProgramId)));
    EXPECT_EQ(ReadHost("Windows/PlayMP3.exe"), "stock player");
    EXPECT_FALSE(EmbeddedProgram(kAgentProgramId).empty());
    EXPECT_NE(Bytes(EmbeddedProgram(kAgentProgramId)), Bytes(EmbeddedProgram(kLauncherProgramId)));
}

TEST_F(AgentClientTest, QueriesTheMountPointsWithTheProfilesCapacities) {
    StartServer(kProfile);
    device.WriteFile("Storage Card/map.fpak", std::string(1000, 'm'));
    // An answer left over from an earlier run is never taken for this run's.
    device.WriteFile("tov_agent_output.dta", AnswerFile("GetMountPoints", "\"\\old\":1/2;"));
    AgentClient client = ConnectedClient();
    // A stale entry that must be gone afterwards: on success the list holds exactly the parsed
    // volumes.
    std::vector<MountPoint> mountPoints = {MountPoint(Astring("stale"), 1, 1)};
    ASSERT_EQ(QueryMountPoints(client, mountPoints), AgentClient::kAnswered);
    ASSERT_EQ(mountPoints.size(), 2u);
    // The root volume holds the deployed agent, so its free bytes are its capacity less the
    // agent's size; the card holds the 1000-byte map file.
    const uint64_t agentBytes = EmbeddedProgram(kAgentProgramId).size();
    EXPECT_EQ(mountPoints[0].path, "\\");
    EXPECT_EQ(mountPoints[0].totalBytes, 67108864u);
    EXPECT_EQ(mountPoints[0].freeBytes, 67108864u - agentBytes);
    // The profile names the card "\Storage Card"; the reported path carries a trailing backslash.
    EXPECT_EQ(mountPoints[1].path, "\\Storage Card\\");
    EXPECT_EQ(mountPoints[1].totalBytes, 1073741824u);
    EXPECT_EQ(mountPoints[1].freeBytes, 1073741824u - 1000);
    EXPECT_EQ(mountPoints[1].type, BaseStorage::kMountPoint);
    // The answer is deleted after reading; the flag is gone; the agent was reaped.
    EXPECT_FALSE(fs::exists(device.Host("tov_agent_output.dta")));
    EXPECT_FALSE(fs::exists(device.Host("tov_agent_running.flg")));
    EXPECT_TRUE(NoZombiesWithin(std::chrono::seconds(20)));
}

TEST_F(AgentClientTest, AnAgentThatFailsIsRunFourTimesAndLeavesTheListAlone) {
    StartServer();
    AgentClient client = ConnectedClient();
    const fs::path answer = device.Scratch() / "answer.bin";
    // The value "error occured" makes each run count as failed.
    std::ofstream(answer, std::ios::binary) << AnswerFile("GetMountPoints", "error occured");
    const fs::path runs = device.Scratch() / "runs.txt";
    // No flag at all: the answer appearing (whole, by a rename) is enough to know the agent
    // ran.
    FakeAgent("echo \"$1\" >> '" + runs.string() + "'\n" +
              "cp '" + answer.string() + "' \"$TOV_DEVICE_ROOT/answer.tmp\"\n" +
              "mv \"$TOV_DEVICE_ROOT/answer.tmp\" \"$TOV_DEVICE_ROOT/tov_agent_output.dta\"\n");
    // One entry that a failed query must leave untouched.
    std::vector<MountPoint> mountPoints = {MountPoint(Astring("\\"), 10, 5)};
    EXPECT_EQ(QueryMountPoints(client, mountPoints), AgentClient::kAgentFailed);
    ASSERT_EQ(mountPoints.size(), 1u);
    EXPECT_EQ(mountPoints[0].path, "\\");
    std::ifstream in(runs);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // Each run gets the command followed by a space and the empty argument.
        EXPECT_EQ(line, "GetMountPoints ");
        ++count;
    }
    // Four logged runs show that a failed query is retried up to four times.
    EXPECT_EQ(count, 4);
}

TEST_F(AgentClientTest, AnAgentThatNeverFinishesTimesOut) {
    StartServer();
    AgentClient client = ConnectedClient();
    // The script waits until this file exists, polling up to 300 times at 0.1 s, that is about 30
    // s.
    const fs::path release = device.Scratch() / "release";
    // Holds its flag until the test releases it (or 30 s pass).
    FakeAgent(": > \"$TOV_DEVICE_ROOT/tov_agent_running.flg\"\n"
              "i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 300 ]; do "
              "sleep 0.1; i=$((i+1)); done\n"
              "rm -f \"$TOV_DEVICE_ROOT/tov_agent_running.flg\"\n");
    // With a 300 ms limit the wait ends while the script still holds its flag.
    client.connector->SetAgentTimeLimit(300);
    EXPECT_EQ(client.connector->RunAgent(kAgentDevicePath, u"GetMountPoints "),
              RapiConnector::kAgentTimedOut);
    std::string value;
    // A second command started while the stalled agent still holds its flag reports that the agent
    // did not run.
    EXPECT_EQ(RunCommand(client, "GetMountPoints", "", value), AgentClient::kAgentDidNotRun);
    // Releases the script, so it removes its flag and ends, and can then be reaped.
    std::ofstream(release) << "";
    EXPECT_TRUE(NoZombiesWithin(std::chrono::seconds(20)));
}

TEST_F(AgentClientTest, CommandsNeedAnInstalledAgentAndAnAnswer) {
    StartServer();
    AgentClient client;
    std::string value = "kept";
    // A client that was never deployed is refused before anything runs, and `value` keeps its
    // content.
    EXPECT_EQ(RunCommand(client, "GetMountPoints", "", value), AgentClient::kNotInstalled);
    EXPECT_EQ(value, "kept");
    // Not connected: the deployment fails, commands are refused.
    EXPECT_FALSE(DeployAgent(*client.connector));

    client = ConnectedClient();
    // An agent that neither makes its flag nor answers: no answer after the start wait.
    FakeAgent("exit 0\n");
    client.connector->SetAgentStartLimit(500);
    EXPECT_EQ(RunCommand(client, "GetAgentVersion", "", value), AgentClient::kNoAnswer);
    // The real agent answers its version.
    ASSERT_TRUE(DeployAgent(*client.connector));
    EXPECT_EQ(RunCommand(client, "GetAgentVersion", "", value), AgentClient::kAnswered);
    EXPECT_EQ(value, "1.1.0.0");
}

TEST(AgentAnswerTest, ParsesTheValueOfAnySection) {
    // The value is everything after the first line break, whatever the section; with no line break
    // it is empty.
    EXPECT_EQ(ParseAgentAnswer("[GetMountPoints]\n\"\\\":5/10;"), "\"\\\":5/10;");
    EXPECT_EQ(ParseAgentAnswer("[Other]\nvalue"), "value");
    EXPECT_EQ(ParseAgentAnswer("[GetAgentVersion]\n"), "");
    EXPECT_EQ(ParseAgentAnswer("no line break"), "");
}

TEST(MountPointParserTest, ParsesEntries) {
    // Entries are "\"path\":free/total;". A last entry without ";" is dropped (second case); a
    // path holding ':' and '/' stays whole inside its quotes (third); " 7/x" gives free 7 and
    // total 0 (fourth); an empty value gives no entries.
    struct Case {
        const char* value;
        std::vector<std::tuple<std::string, uint64_t, uint64_t>> expected;  // path, free, total
    } cases[] = {
        {"\"\\\":5/10;\"\\Storage Card\\\":1/2;", {{"\\", 5, 10}, {"\\Storage Card\\", 1, 2}}},
        {"\"\\\":5/10;\"\\sdmmc\":1/2", {{"\\", 5, 10}}},
        {"\"\\a:b/c\":3/4;", {{"\\a:b/c", 3, 4}}},
        {"\"\\\": 7/x;", {{"\\", 7, 0}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseMountPoints(c.value);
        ASSERT_EQ(parsed.size(), c.expected.size()) << c.value;
        for (size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].path, std::get<0>(c.expected[i])) << c.value;
            EXPECT_EQ(parsed[i].freeBytes, std::get<1>(c.expected[i])) << c.value;
            EXPECT_EQ(parsed[i].totalBytes, std::get<2>(c.expected[i])) << c.value;
        }
    }
}

TEST(MountPointTest, IsSameComparesKindAndPathOnly) {
    // IsSame compares the path case-sensitively and ignores the figures; a drive never matches, a
    // base of kind kMountPoint matches by kind alone, and assignment copies both path and figures.
    const MountPoint a(Astring("\\Storage Card\\"), 10, 5);
    const MountPoint b(Astring("\\Storage Card\\"), 99, 1);
    const MountPoint c(Astring("\\storage card\\"), 10, 5);
    const BaseStorage drive(BaseStorage::kDrive, 10, 5);
    EXPECT_TRUE(a.IsSame(b));
    EXPECT_FALSE(a.IsSame(c));
    EXPECT_FALSE(a.IsSame(drive));
    EXPECT_TRUE(BaseStorage(BaseStorage::kMountPoint, 0, 0).IsSame(a));
    MountPoint copy;
    copy = a;
    EXPECT_EQ(copy.path, a.path);
    EXPECT_EQ(copy.totalBytes, 10u);
}

}  // namespace
