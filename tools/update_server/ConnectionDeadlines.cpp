/*
 * Tracks one deadline per connection and lets a single watcher thread shut down the socket of any
 * connection that misses it. Add registers a connection and records its peer address, Arm moves
 * its deadline and marks whether a request is being answered, and Remove must come before the
 * server closes the descriptor. Entries live in a map by key, and pending deadlines live in a set
 * ordered by (deadline, key). Clock::time_point::max() on an entry means it is not in that set.
 * One mutex guards both containers, and the condition variable wakes the watcher on stop or when a
 * deadline becomes the earliest.
 */
#include "tools/update_server/ConnectionDeadlines.h"

#include <cstring>

namespace update_server {
namespace {

// The whole sockaddr_storage is compared, and `now` starts zeroed so its unused bytes match a
// stored peer that also started zeroed. A descriptor that now belongs to another connection fails
// the check and is left alone.
bool SamePeer(int fd, const sockaddr_storage& peer) {
    sockaddr_storage now{};
    socklen_t length = sizeof now;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&now), &length) != 0) return false;
    return std::memcmp(&now, &peer, sizeof now) == 0;
}

}  // namespace

ConnectionDeadlines::ConnectionDeadlines() : watcher_([this] { _Watch(); }) {}

ConnectionDeadlines::~ConnectionDeadlines() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    watcher_.join();
}

void ConnectionDeadlines::_Schedule(const void* key, Entry& entry, Clock::time_point deadline) {
    // The set is keyed by the old deadline too, so it must be erased before the entry's deadline
    // changes.
    if (entry.deadline != Clock::time_point::max()) order_.erase({entry.deadline, key});
    entry.deadline = deadline;
    if (deadline == Clock::time_point::max()) return;
    const bool earliest = order_.empty() || deadline < order_.begin()->first;
    order_.insert({deadline, key});
    // The watcher sleeps until the current earliest deadline, so it needs waking only when that
    // deadline moves earlier. A later deadline is picked up when it reaches the front.
    if (earliest) changed_.notify_all();
}

void ConnectionDeadlines::Add(const void* key, int fd, Clock::time_point deadline) {
    Entry entry;
    entry.fd = fd;
    entry.deadline = Clock::time_point::max();
    socklen_t length = sizeof entry.peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&entry.peer), &length);
    std::lock_guard guard(lock_);
    _Remove(key);  // a key comes back only after its Remove; harmless
    auto& stored = entries_.insert_or_assign(key, entry).first->second;
    _Schedule(key, stored, deadline);
}

void ConnectionDeadlines::Arm(const void* key, Clock::time_point deadline, bool inRequest) {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return;
    found->second.inRequest = inRequest;
    _Schedule(key, found->second, deadline);
}

void ConnectionDeadlines::ShutdownIdle() {
    std::lock_guard guard(lock_);
    for (const auto& [key, entry] : entries_) {
        if (!entry.inRequest && SamePeer(entry.fd, entry.peer)) ::shutdown(entry.fd, SHUT_RDWR);
    }
}

void ConnectionDeadlines::Remove(const void* key) {
    std::lock_guard guard(lock_);
    _Remove(key);
}

void ConnectionDeadlines::_Remove(const void* key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return;
    if (found->second.deadline != Clock::time_point::max()) {
        order_.erase({found->second.deadline, key});
    }
    entries_.erase(found);
}

uint64_t ConnectionDeadlines::Expired() {
    std::lock_guard guard(lock_);
    return expired_;
}

void ConnectionDeadlines::_Watch() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (order_.empty()) {
            changed_.wait(guard);
            continue;
        }
        const auto [deadline, key] = *order_.begin();
        if (Clock::now() < deadline) {
            // Returns on a notify, a timeout or a spurious wakeup. The loop then reads the
            // earliest deadline again, because Arm or Remove may have changed it meanwhile.
            changed_.wait_until(guard, deadline);
            continue;
        }
        order_.erase(order_.begin());
        // Every key in order_ is also in entries_, since _Schedule and _Remove always change both
        // together, so at() finds it.
        Entry& entry = entries_.at(key);
        // The entry is marked unscheduled so that a later Arm or Remove does not try to erase a
        // set element that is already gone.
        entry.deadline = Clock::time_point::max();
        // The server still owns the socket (Remove comes before its close); shutting it down
        // makes the server see the client leave and close it on its own thread.
        if (SamePeer(entry.fd, entry.peer)) ::shutdown(entry.fd, SHUT_RDWR);
        ++expired_;
    }
}

}  // namespace update_server
