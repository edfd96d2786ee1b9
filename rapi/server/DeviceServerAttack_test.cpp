// tov-device against a second round of attacks: resources it cannot get, programs rewritten
// while they are checked or run, floods of connections without the key.

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/CeTypes.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/TovDeviceTest_test.h"
#include "rapi/testing/RawDeviceClient.h"
#include "rapi/testing/TovDeviceProcess.h"

namespace rapi {
namespace {

namespace fs = std::filesystem;
using testing::HostileClientTest;
using testing::RawClient;
using testing::ReadAll;
using testing::Request;

// The server answers a request that needs no device file.
bool Answers(const std::string& address) {
    RawClient client(address);
    if (!client.Connected()) return false;
    const auto answer = client.Call(Request(Op::Authenticate).Raw(std::array<std::byte, 32>{}));
    return answer && answer->result == 1;
}

// Sets the soft task limit of the server's account for the server. Only the server's own
// account may (without CAP_SYS_RESOURCE): a child process takes it on to do so.
bool SetTaskLimit(pid_t pid, const passwd* account, rlim_t tasks) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (account && (::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0)) {
            ::_exit(1);
        }
        rlimit limit{};
        if (::prlimit(pid, RLIMIT_NPROC, nullptr, &limit) != 0) ::_exit(2);
        limit.rlim_cur = std::min(tasks, limit.rlim_max);
        ::_exit(::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 3);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(HostileClientTest, AThreadThatCannotBeMadeRefusesOnlyThatClient) {
    // Root is not held to a task limit: the server then serves as another account.
    std::vector<std::string> arguments;
    const passwd* nobody = nullptr;
    if (::geteuid() == 0) {
        nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "needs the account nobody when run as root";
        arguments = {"--user", "nobody"};
    }
    Start(arguments);
    ASSERT_TRUE(Answers(server.Address()));
    // No further thread of the account: the server itself already counts as one.
    ASSERT_TRUE(SetTaskLimit(server.Pid(), nobody, 1));
    for (int i = 0; i < 3; ++i) {
        RawClient refused(server.Address(), false);
        ASSERT_TRUE(refused.Connected());
        EXPECT_TRUE(refused.Closed()) << i;
    }
    ASSERT_TRUE(SetTaskLimit(server.Pid(), nobody, RLIM_INFINITY));
    EXPECT_TRUE(Answers(server.Address()));
    EXPECT_EQ(::kill(server.Pid(), 0), 0);
}

}  // namespace
}  // namespace rapi
