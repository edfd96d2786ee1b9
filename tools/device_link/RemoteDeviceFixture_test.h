#pragma once

// A real tov-device on a temporary device root, and the client library the connector loads.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/testing/DeviceFixture.h"
#include "rapi/testing/TovDeviceProcess.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/device_link/RemoteApi.h"

class RemoteDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRemoteApiLibrary(TOV_RAPI_LIBRARY);
        LoadRemoteApi();
        ASSERT_TRUE(IsRemoteApiAvailable());
    }

    // A server that ends on SIGTERM with status 0 ended cleanly (a sanitizer report would
    // change the status).
    void TearDown() override {
        if (server.Pid() > 0) {
            const int status = server.Stop();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    // Starts the server; a profile text is written first when given.
    void StartServer(const std::string& profile = {},
                     const std::vector<std::string>& limits = {}) {
        rapi::testing::TovDeviceProcess::Options options;
        // Programs a test plants in place of the agent are allowed through this list.
        std::ofstream(ProgramList(), std::ios::app).flush();
        options.arguments = {"--allow-program", ProgramList().string()};
        options.arguments.insert(options.arguments.end(), limits.begin(), limits.end());
        if (!profile.empty()) {
            std::ofstream(device.ProfileFile()) << profile;
            options.profile = device.ProfileFile();
        }
        ASSERT_TRUE(server.Start(device.Root(), options));
        address = std::make_unique<rapi::testing::ScopedServerAddress>(server.Address());
    }

    std::filesystem::path ProgramList() const { return device.Scratch() / "programs.sha256"; }

    std::shared_ptr<RapiConnector> Connected() {
        auto connector = std::make_shared<RapiConnector>();
        EXPECT_TRUE(connector->Connect());
        return connector;
    }

    std::string ReadHost(const std::string& relative) const {
        std::ifstream in(device.Host(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    device::testing::TempDevice device;
    rapi::testing::TovDeviceProcess server;
    std::unique_ptr<rapi::testing::ScopedServerAddress> address;
};
