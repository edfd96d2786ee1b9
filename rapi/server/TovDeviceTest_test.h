#pragma once

// Test helper: a tov-device process on a temporary device root, stopped after each test and
// expected to end cleanly.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <thread>

#include "device/testing/DeviceFixture.h"
#include "rapi/testing/TovDeviceProcess.h"

namespace rapi::testing {

class TovDeviceTest : public ::testing::Test {
protected:
    void Start(const TovDeviceProcess::Options& options = {}) {
        ASSERT_TRUE(server.Start(device.Root(), options));
    }
    void TearDown() override {
        if (server.Pid() > 0) {
            const int status = server.Stop();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    // Waits for a state of the server process (its descriptors, its children), which sends no
    // event, with a bound only a hang reaches.
    template <typename Condition>
    bool Within(std::chrono::seconds bound, Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    device::testing::TempDevice device;
    TovDeviceProcess server;
};

inline std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tests that play a hostile client against a server started with further options.
class HostileClientTest : public TovDeviceTest {
protected:
    void Start(std::vector<std::string> arguments, const std::filesystem::path& keyFile = {}) {
        TovDeviceProcess::Options options;
        options.arguments = std::move(arguments);
        options.keyFile = keyFile;
        TovDeviceTest::Start(options);
    }
};

}  // namespace rapi::testing
