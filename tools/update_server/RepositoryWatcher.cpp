#include "tools/update_server/RepositoryWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/debug/Log.h"
#include "tools/update_server/RepositoryLoader.h"
#include "tools/update_server/TreeWalk.h"

TOV_DEFINE_LOG_CHANNEL(RepositoryWatcher);

namespace update_server {
namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                             IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                             IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr auto kWalkInterval = std::chrono::seconds(1);

}  // namespace

namespace {

// The watches do not follow symbolic links, so a root given through one is resolved first.
std::string Resolved(const std::string& root) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(root, ec);
    return ec ? root : resolved.string();
}

}  // namespace

RepositoryWatcher::RepositoryWatcher(std::string root) : root_(Resolved(root)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        TOV_LOG_WARNING(RepositoryWatcher, "No inotify instance (%s): the tree is walked instead.",
                        std::generic_category().message(errno));
        return;
    }
    if (!_WatchTree(root_)) _Close();
}

RepositoryWatcher::~RepositoryWatcher() { _Close(); }

void RepositoryWatcher::_Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folders_.clear();
}

bool RepositoryWatcher::_WatchTree(const std::string& folder) {
    std::vector<std::string> folders{folder};
    // An unreadable folder is not watched; the loader reports it.
    TreeWalk::Run(
        folder,
        [&](const std::filesystem::directory_entry& entry) {
            std::error_code typeError;
            if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
                folders.push_back(entry.path().string());
            }
        },
        [](const std::filesystem::path&, const std::error_code&) {});
    for (const std::string& each : folders) {
        const int wd = inotify_add_watch(fd_, each.c_str(), kEvents);
        if (wd >= 0) {
            folders_[wd] = each;
        } else if (errno == ENOSPC || errno == ENOMEM) {
            TOV_LOG_WARNING(RepositoryWatcher,
                            "No inotify watch left for '%s': the tree is walked instead.", each);
            return false;
        }
        // A folder removed meanwhile needs no watch; its removal was seen by its parent.
    }
    return true;
}

bool RepositoryWatcher::Changed() {
    if (fd_ < 0) return _WalkChanged();
    bool changed = first_;
    first_ = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;  // EAGAIN: nothing more is pending
        changed = true;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost, new folders among them perhaps: watch everything anew.
                _Close();
                fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
                if (fd_ < 0 || !_WatchTree(root_)) _Close();
                return true;
            }
            if (event->mask & IN_IGNORED) {
                folders_.erase(event->wd);
                continue;
            }
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                event->len > 0) {
                const auto folder = folders_.find(event->wd);
                if (folder != folders_.end() && !_WatchTree(folder->second + "/" + event->name)) {
                    _Close();
                    return true;
                }
            }
        }
    }
    return changed;
}

bool RepositoryWatcher::_WalkChanged() {
    const auto now = std::chrono::steady_clock::now();
    if (!first_ && now - walkedAt_ < kWalkInterval) return false;
    first_ = false;
    walkedAt_ = now;
    std::string signature = RepositoryLoader::Signature(root_);
    if (signature == lastWalk_ && !lastWalk_.empty()) return false;
    lastWalk_ = std::move(signature);
    return true;
}

}  // namespace update_server
