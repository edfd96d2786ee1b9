#include "tools/device_link/AgentClient.h"

#include <cstdlib>

#include "common/debug/Log.h"
#include "tools/device_link/EmbeddedPrograms.h"

TOV_DEFINE_LOG_CHANNEL(AgentClient);

namespace {

constexpr int kMountPointRuns = 4;
constexpr const char* kAgentFailure = "error occured";

bool WriteProgram(RapiConnector& connector, int id, const char16_t* devicePath) {
    const auto bytes = EmbeddedProgram(id);
    if (!connector.WriteDeviceFile(devicePath, bytes.data(), bytes.size())) {
        TOV_LOG_ERROR(AgentClient, "DeployAgent: cannot write '%s'",
                      Astring(std::u16string_view(devicePath)));
        return false;
    }
    return true;
}

// Leading white space, an optional sign, the digits up to the first other character.
uint64_t ParseNumber(const std::string& text) {
    return static_cast<uint64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace

bool DeployAgent(RapiConnector& connector) {
    if (!IsRemoteApiAvailable()) return false;
    if (connector.IsConnected() && connector.FileExists(kPlayerMarkerPath) &&
        !WriteProgram(connector, kLauncherProgramId, kLauncherDevicePath)) {
        return false;
    }
    return WriteProgram(connector, kAgentProgramId, kAgentDevicePath);
}

std::string ParseAgentAnswer(const std::string& text) {
    std::string section;
    std::string value;
    bool inBrackets = false;
    bool inValue = false;
    for (const char c : text) {
        if (inBrackets) {
            if (c == ']') {
                inBrackets = false;
            } else {
                section += c;
            }
        } else if (c == '[') {
            inBrackets = true;
        } else if (c == '\n') {
            inValue = true;
        } else if (inValue) {
            value += c;
        }
    }
    return value;
}

int RunCommand(AgentClient& client, const std::string& command, const std::string& argument,
               std::string& value) {
    if (!client.agentInstalled) return AgentClient::kNotInstalled;
    RapiConnector& connector = *client.connector;
    const Astring commandLine(command + " " + argument);
    if (connector.RunAgent(kAgentDevicePath, commandLine.WideString()) != RapiConnector::kDone) {
        return AgentClient::kAgentDidNotRun;
    }
    const std::string text = connector.ReadAgentOutput();
    if (connector.IsConnected()) connector.DeleteFile(RapiConnector::kAgentOutput);
    if (text == RapiConnector::kReadError) return AgentClient::kNoAnswer;
    std::string parsed = ParseAgentAnswer(text);
    if (parsed == kAgentFailure) return AgentClient::kAgentFailed;
    value = std::move(parsed);
    return AgentClient::kAnswered;
}

std::vector<MountPoint> ParseMountPoints(const std::string& value) {
    std::vector<MountPoint> mountPoints;
    std::string path, free, total;
    bool quoted = false, afterColon = false, afterSlash = false;
    for (const char c : value) {
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            path += c;
        } else if (c == ':') {
            afterColon = true;
        } else if (afterColon) {
            if (c == '/') {
                afterColon = false;
                afterSlash = true;
            } else {
                free += c;
            }
        } else if (afterSlash) {
            if (c == ';') {
                mountPoints.emplace_back(Astring(path), ParseNumber(total), ParseNumber(free));
                path.clear();
                free.clear();
                total.clear();
                afterSlash = false;
            } else {
                total += c;
            }
        }
    }
    return mountPoints;
}

int QueryMountPoints(AgentClient& client, std::vector<MountPoint>& mountPoints) {
    std::string value;
    int result = 0;
    for (int run = 0; run < kMountPointRuns; ++run) {
        result = RunCommand(client, "GetMountPoints", "", value);
        if (result == AgentClient::kAnswered) break;
    }
    if (result != AgentClient::kAnswered) return result;
    mountPoints = ParseMountPoints(value);
    return AgentClient::kAnswered;
}
