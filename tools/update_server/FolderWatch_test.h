#pragma once

// Waiting on a folder's changes in tests, instead of sleeping.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace update_server::testing {

// Waits, with a generous bound, for an inotify event on `folder` after which `done` holds;
// `done` is also asked before the first wait.
template <typename Done>
inline bool WaitInFolder(const std::string& folder, Done done) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(),
                                       IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        if (watch >= 0) close(watch);
        return false;
    }
    bool reached = done();
    alignas(inotify_event) char buffer[4096];
    while (!reached) {
        pollfd wait{watch, POLLIN, 0};
        if (poll(&wait, 1, 120000) <= 0) break;
        if (read(watch, buffer, sizeof buffer) <= 0) break;
        reached = done();
    }
    close(watch);
    return reached;
}

}  // namespace update_server::testing
