#pragma once

// Makes the live server's patches on a thread of its own, one pair at a time, while the last
// catalogue is served; after each pair it calls `made`, and the next request lists the patch.
// Destruction cancels the pair in progress (its partial file is removed) and joins.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/update_server/PatchCache.h"

namespace update_server {

class PatchWorker {
public:
    PatchWorker(PatchCache cache, std::function<void()> made);
    ~PatchWorker();
    PatchWorker(const PatchWorker&) = delete;
    PatchWorker& operator=(const PatchWorker&) = delete;

    const PatchCache& Cache() const { return cache_; }
    // Queues the pairs not queued yet (a pair that failed is not tried again).
    void Enqueue(const std::vector<PatchJob>& jobs);
    // True while a pair is queued or being made (for tests and the log).
    bool Busy();
    // Waits until nothing is queued or being made, at most `bound`; true when idle.
    bool WaitIdle(std::chrono::milliseconds bound);

private:
    void Run();

    const PatchCache cache_;
    const std::function<void()> made_;
    std::atomic<bool> cancel_{false};
    std::mutex lock_;  // guards the fields below
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<PatchJob> queue_;
    std::set<std::string> seen_;  // "<new md5>/<old md5>" of every pair ever queued
    bool working_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the fields above exist
};

}  // namespace update_server
