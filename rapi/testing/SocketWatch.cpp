/*
 * Finds sockets by reading the /proc/self/fd links, whose targets for sockets begin with
 * "socket:", so NewSocket can compare a snapshot taken before a connect with the set after it, and
 * WaitForPeerClose polls that descriptor for the peer's shutdown.
 */
#include "rapi/testing/SocketWatch.h"

#include <poll.h>

#include <filesystem>
#include <string>

namespace rapi::testing {

std::set<int> OpenSockets() {
    std::set<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:")) {
            sockets.insert(std::stoi(entry.path().filename().string()));
        }
    }
    return sockets;
}

int NewSocket(const std::set<int>& before) {
    int found = -1;
    for (const int fd : OpenSockets()) {
        if (before.contains(fd)) continue;
        // A second new socket makes the choice ambiguous, so it answers -1 just as when none is
        // new.
        if (found >= 0) return -1;
        found = fd;
    }
    return found;
}

bool WaitForPeerClose(int socket, int timeoutMs) {
    pollfd closed{socket, POLLRDHUP, 0};
    return ::poll(&closed, 1, timeoutMs) == 1 && (closed.revents & (POLLRDHUP | POLLHUP));
}

}  // namespace rapi::testing
