// The client library against a real tov-device that closes idle connections.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "device/testing/DeviceFixture.h"
#include "rapi/client/RapiApi.h"
#include "rapi/client/RapiEntryPoints_test.h"
#include "rapi/testing/SocketWatch.h"
#include "rapi/testing/TovDeviceProcess.h"

namespace {

namespace fs = std::filesystem;

class IdleReconnectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Restart()); }

    // A new server and a new connection of this thread to it.
    void Restart() {
        if (server_.Pid() > 0) {
            CeRapiUninit();
            ASSERT_EQ(server_.Stop(), 0);
        }
        keyFile_ = device_.Scratch() / "key";
        std::ofstream(keyFile_) << "the shared key of this test server\n";
        rapi::testing::TovDeviceProcess::Options options;
        options.keyFile = keyFile_;
        options.arguments = {"--idle-timeout", "1"};
        ASSERT_TRUE(server_.Start(device_.Root(), options));
        address_.reset();  // it unsets the variables when it ends
        address_ = std::make_unique<rapi::testing::ScopedServerAddress>(server_.Address(),
                                                                         keyFile_.string());
        const std::set<int> before = rapi::testing::OpenSockets();
        rapi::RAPIINIT init{sizeof(init), nullptr, 0};
        ASSERT_EQ(CeRapiInitEx(&init), 0);
        ASSERT_EQ(init.hrRapiInit, 0);
        connection_ = rapi::testing::NewSocket(before);
        ASSERT_GE(connection_, 0);
        // The greeting and key proof are over; the library's calls start the idle time.
    }

    void TearDown() override {
        CeRapiUninit();
        EXPECT_EQ(server_.Stop(), 0);
    }

    // Waits until the server has closed the library's connection (its idle time is 1 s).
    void WaitForServerClose() const {
        ASSERT_TRUE(rapi::testing::WaitForPeerClose(connection_))
            << "the server kept the idle connection";
    }

    std::string ReadHost(const std::string& relative) const {
        std::ifstream in(device_.Host(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    device::testing::TempDevice device_;
    rapi::testing::TovDeviceProcess server_;
    fs::path keyFile_;
    std::unique_ptr<rapi::testing::ScopedServerAddress> address_;
    int connection_ = -1;
};

// Writes a whole file through the library: the error of the first step that failed, or 0.
rapi::DWORD WriteDeviceFile(const char16_t* path, const std::string& bytes) {
    const rapi::HANDLE file = CeCreateFile(path, device::GENERIC_WRITE, 0, nullptr,
                                           device::CREATE_ALWAYS, 0, nullptr);
    if (file == device::INVALID_HANDLE_VALUE) return CeGetLastError();
    rapi::DWORD written = 0;
    const bool wrote = CeWriteFile(file, bytes.data(), static_cast<rapi::DWORD>(bytes.size()),
                                   &written, nullptr);
    const rapi::DWORD writeError = CeGetLastError();
    const bool closed = CeCloseHandle(file);
    if (!wrote) return writeError;
    return closed ? 0 : CeGetLastError();
}

TEST_F(IdleReconnectTest, APathCallAfterTheServerClosedAnIdleConnectionConnectsAgain) {
    device_.WriteFile("before.txt", "x");
    // A file written and closed before the drop leaves no handle behind.
    ASSERT_EQ(WriteDeviceFile(u"\\first.txt", "first"), 0u);
    WaitForServerClose();

    // The key is proven again on the new connection; the user sees nothing of it.
    EXPECT_EQ(CeGetFileAttributes(u"\\before.txt"), device::FILE_ATTRIBUTE_NORMAL)
        << CeGetLastError();
    EXPECT_EQ(CeGetLastError(), 0u);
    EXPECT_EQ(WriteDeviceFile(u"\\after.txt", "written after the drop"), 0u);
    EXPECT_EQ(ReadHost("after.txt"), "written after the drop");
    EXPECT_EQ(ReadHost("first.txt"), "first");
}

// A file open across the drop: whatever call comes first, the connection stays lost (its
// handles are gone), and no call quietly opens a new one.
void ExpectLostWithOpenFile(rapi::HANDLE file, bool pathCallFirst) {
    const auto expectPathCallFails = [] {
        EXPECT_EQ(CeGetFileAttributes(u"\\open.txt"), device::INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(CeGetLastError(), rapi::ERROR_DEVICE_NOT_CONNECTED);
    };
    if (pathCallFirst) expectPathCallFails();
    const std::string bytes = "lost with the connection";
    rapi::DWORD written = 0;
    EXPECT_FALSE(CeWriteFile(file, bytes.data(), static_cast<rapi::DWORD>(bytes.size()), &written,
                             nullptr));
    EXPECT_EQ(CeGetLastError(), rapi::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(written, 0u);
    expectPathCallFails();
    EXPECT_FALSE(CeCloseHandle(file));
    EXPECT_EQ(CeGetLastError(), rapi::ERROR_DEVICE_NOT_CONNECTED);
    expectPathCallFails();
}

TEST_F(IdleReconnectTest, AFileOpenAcrossTheDropFailsTheWriteAndNothingConnectsAgain) {
    for (const bool pathCallFirst : {false, true}) {
        SCOPED_TRACE(pathCallFirst ? "a path call first" : "the write first");
        if (pathCallFirst) Restart();
        const rapi::HANDLE file = CeCreateFile(u"\\open.txt", device::GENERIC_WRITE, 0, nullptr,
                                               device::CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, device::INVALID_HANDLE_VALUE);
        WaitForServerClose();
        ExpectLostWithOpenFile(file, pathCallFirst);
        EXPECT_EQ(ReadHost("open.txt"), "");
    }
}

}  // namespace
