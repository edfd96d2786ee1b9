#pragma once

// The wizard's side of the device agent: deploying the agent (and the launcher where it
// belongs), running one command and reading its answer, and the volumes of "GetMountPoints".

#include <memory>
#include <string>
#include <vector>

#include "quorvalib/files/Astring.h"
#include "tools/device_link/MountPoint.h"
#include "tools/device_link/RapiConnector.h"

struct AgentClient {
    // Result codes of RunCommand and QueryMountPoints.
    enum Result : int {
        kAnswered = 1,
        kNoAnswer = 2,
        kAgentFailed = 3,
        kAgentDidNotRun = 4,
        kNotInstalled = 6,
    };

    std::shared_ptr<RapiConnector> connector = std::make_shared<RapiConnector>();
    bool agentInstalled = false;
};

// Device paths of the agent, of the marker of the devices that get the launcher, and of the
// launcher there.
inline constexpr const char16_t* kAgentDevicePath = u"\\tov_agent.exe";
inline constexpr const char16_t* kPlayerMarkerPath = u"\\Windows\\PlayMP3.exe";
inline constexpr const char16_t* kLauncherDevicePath = u"\\Windows\\StockNavi.exe";

// Writes the launcher (only where "\Windows\PlayMP3.exe" exists) and the agent to the device.
bool DeployAgent(RapiConnector& connector);
// Runs the agent with "command argument" and parses its answer; `value` holds it with code 1.
int RunCommand(AgentClient& client, const std::string& command, const std::string& argument,
               std::string& value);
// "GetMountPoints", tried up to four times; with code 1 `mountPoints` holds exactly the
// parsed volumes, otherwise it is left as it was.
int QueryMountPoints(AgentClient& client, std::vector<MountPoint>& mountPoints);

// The parsers, for tests: the value of an answer "[section]\nvalue", and the entries of a
// "GetMountPoints" value.
std::string ParseAgentAnswer(const std::string& text);
std::vector<MountPoint> ParseMountPoints(const std::string& value);
