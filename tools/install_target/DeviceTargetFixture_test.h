#pragma once

// A running tov-device on a temporary device root with a card volume, reached through the
// client library the connector loads.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>

#include "device/testing/DeviceFixture.h"
#include "rapi/testing/TovDeviceProcess.h"
#include "tools/device_link/RemoteApi.h"

namespace kestrova_wizard::testing {

inline constexpr char kCardProfile[] =
    "[volume \\]\n"
    "capacity = 67108864\n"
    "[volume \\Storage Card]\n"
    "capacity = 1073741824\n";

class DeviceServer {
public:
    DeviceServer() {
        SetRemoteApiLibrary(TOV_RAPI_LIBRARY);
        LoadRemoteApi();
        device.MakeFolder("Storage Card");
        WriteFileContent(device.ProfileFile().string(), kCardProfile);
    }
    ~DeviceServer() { Stop(); }

    bool Start() {
        rapi::testing::TovDeviceProcess::Options options;
        options.profile = device.ProfileFile();
        if (!server.Start(device.Root(), options)) return false;
        address = std::make_unique<rapi::testing::ScopedServerAddress>(server.Address());
        return true;
    }
    // SIGTERM; true when it ended cleanly.
    bool Stop() {
        if (server.Pid() <= 0) return true;
        const int status = server.Stop();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The host path of a device path below "\Storage Card\Quorva GPS Navigation\".
    std::string OnCard(const std::string& relative) const {
        return device.Host("Storage Card/Quorva GPS Navigation/" + relative).string();
    }

    static void WriteFileContent(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    device::testing::TempDevice device;
    rapi::testing::TovDeviceProcess server;
    std::unique_ptr<rapi::testing::ScopedServerAddress> address;
};

}  // namespace kestrova_wizard::testing
