#pragma once

// Tells the server when the repository tree may have changed, without walking it per request:
// inotify watches every folder below the root, and a question reads the pending events with
// one non-blocking read. Where inotify cannot be had (no instance or watch left), a stat walk
// of the tree answers, at most once per second.

#include <chrono>
#include <map>
#include <string>

namespace update_server {

class RepositoryWatcher {
public:
    explicit RepositoryWatcher(std::string root);
    ~RepositoryWatcher();
    RepositoryWatcher(const RepositoryWatcher&) = delete;
    RepositoryWatcher& operator=(const RepositoryWatcher&) = delete;

    // True when something below the root may have changed since the previous call; the first
    // call is always true. Not thread-safe: the caller serializes the calls.
    bool Changed();
    // The inotify descriptor, readable when changes are pending; -1 without inotify.
    int Fd() const { return fd_; }
    // False when the stat walk stands in for inotify.
    bool Notified() const { return fd_ >= 0; }

private:
    bool _WatchTree(const std::string& folder);
    void _Close();
    bool _WalkChanged();

    const std::string root_;
    int fd_ = -1;  // the inotify instance, closed by the destructor
    std::map<int, std::string> folders_;  // watch descriptor -> folder
    bool first_ = true;
    std::string lastWalk_;
    std::chrono::steady_clock::time_point walkedAt_{};
};

}  // namespace update_server
