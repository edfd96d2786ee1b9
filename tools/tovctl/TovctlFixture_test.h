#pragma once

// tovctl run as a program: the process runner and the fixtures of a local data folder, a card
// folder offered as a removable drive and a running tov-device, each against an update server
// in this process.

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvalib/files/TestTempFolder.h"
#include "quorvalib/platform/FileInfo.h"
#include "tools/install_target/DeviceTargetFixture_test.h"
#include "tools/update_server/ProgramRun_test.h"
#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/UpdateServer.h"

namespace tovctl::testing {

using update_server::testing::Outcome;
using update_server::testing::ReadFile;
using update_server::testing::RepositoryFixture;
using update_server::testing::WriteFile;

// One tovctl process; its output goes to files read after it ends.
class TovctlProcess : public update_server::testing::ProgramRun {
public:
    explicit TovctlProcess(const std::vector<std::string>& arguments)
        : ProgramRun(WithProgram(arguments)) {}

private:
    static std::vector<std::string> WithProgram(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {TOVCTL_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
};

class TovctlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error(); }

    std::vector<std::string> Arguments(const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"--data", data_.Path(), "--server",
                                              server_.BaseUrl() + "/"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }
    Outcome Run(const std::vector<std::string>& command) {
        return TovctlProcess(Arguments(command)).Wait();
    }
    bool Installed(const std::string& path) const {
        return std::filesystem::exists(data_ / path);
    }
    // The "~" files of downloads left in the data folder.
    std::vector<std::string> PartialFiles() const {
        std::vector<std::string> partial;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.Path())) {
            if (entry.path().string().back() == '~') partial.push_back(entry.path().string());
        }
        return partial;
    }

    RepositoryFixture repo_;
    TestTempFolder data_;
    update_server::UpdateServer server_{repo_.Root()};
};

// Names and versions of the packages a database records as installed.
inline std::vector<std::string> InstalledIn(const std::string& database) {
    std::vector<std::string> installed;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT name || ' ' || version FROM tov_packages WHERE status = 4 ORDER BY 1",
            [](void* list, int, char** values, char**) {
                static_cast<std::vector<std::string>*>(list)->push_back(values[0]);
                return 0;
            },
            &installed, nullptr);
    }
    sqlite3_close(db);
    return installed;
}

// Waits, with a generous bound, for an inotify event in `mask` on a name of a folder that
// contains `part`.
inline bool WaitForName(const std::string& folder, uint32_t mask, const std::string& part) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), mask) < 0) return false;
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    while (!seen) {
        pollfd wait{watch, POLLIN, 0};
        if (poll(&wait, 1, 120000) <= 0) break;
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name).find(part) != std::string::npos) {
                seen = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    return seen;
}

// tovctl onto a folder offered as a removable drive.
class TovctlTargetTest : public TovctlTest {
protected:
    void SetUp() override {
        TovctlTest::SetUp();
        setenv("TOV_EXTRA_DRIVES", (card_.Path() + ":" + card_ / "gone").c_str(), 1);
    }
    void TearDown() override { unsetenv("TOV_EXTRA_DRIVES"); }

    // Where the card is: a temporary folder here, a mounted file system in derived fixtures.
    virtual std::string CardPath() const { return card_.Path(); }

    Outcome RunOnCard(const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"--target", CardPath()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return Run(arguments);
    }
    std::string OnCard(const std::string& path) const {
        return CardPath() + "/Quorva GPS Navigation/" + path;
    }
    // Names and versions of the packages the card's database records as installed.
    std::vector<std::string> InstalledOnCard() const {
        return InstalledIn(OnCard("packages"));
    }

    TestTempFolder card_;
};

// tovctl onto the card volume of a running tov-device.
class TovctlDeviceTest : public TovctlTest {
protected:
    void SetUp() override {
        TovctlTest::SetUp();
        ASSERT_TRUE(device_.Start());
        // The navigation application's settings file, rewritten by it on the device.
        WriteFile(repo_ / "settings/1.0/package.ini",
                  "[package]\nname = settings\nversion = 1.0\ntype = skin\n"
                  "display-name = Settings\n[file]\npath = cvars.bin\n");
        WriteFile(repo_ / "settings/1.0/cvars.bin", "settings");
    }
    void TearDown() override { EXPECT_TRUE(device_.Stop()) << "tov-device did not end cleanly"; }

    Outcome RunOnDevice(const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"--device", "--volume", "\\Storage Card"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return Run(arguments);
    }
    std::string OnCard(const std::string& path) const { return device_.OnCard(path); }
    std::vector<std::string> InstalledOnCard() const {
        return InstalledIn(OnCard("packages"));
    }
    static bool ReadOnly(const std::string& path) {
        const auto attributes = quorvalib::platform::GetFileAttributes(path);
        return attributes && attributes->readOnly;
    }

    kestrova_wizard::testing::DeviceServer device_;
};

}  // namespace tovctl::testing
