/*
 * Runs patch jobs from one queue on a single background thread. Enqueue adds new pairs under lock_
 * and wakes the thread. Run makes them one at a time outside the lock and calls made_ after each
 * success. Busy and WaitIdle read the same working_ flag and queue.
 */
#include "tools/update_server/PatchWorker.h"

#include "common/debug/Log.h"

TOV_DEFINE_LOG_CHANNEL(PatchWorker);

namespace update_server {

PatchWorker::PatchWorker(PatchCache cache, std::function<void()> made)
    : cache_(std::move(cache)), made_(std::move(made)), thread_([this] { Run(); }) {}

PatchWorker::~PatchWorker() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    // Set after stopping_ and passed to Make as its cancel flag, so a job in progress can end; Run
    // then sees stopping_ and returns before the join.
    cancel_ = true;
    wake_.notify_all();
    thread_.join();
}

void PatchWorker::Enqueue(const std::vector<PatchJob>& jobs) {
    bool added = false;
    {
        std::lock_guard guard(lock_);
        for (const PatchJob& job : jobs) {
            // The key joins both digests, so a pair already queued, made or failed is dropped;
            // seen_ is never cleared.
            if (seen_.insert(job.newMd5 + "/" + job.oldMd5).second) {
                queue_.push_back(job);
                added = true;
            }
        }
    }
    if (added) wake_.notify_all();
}

bool PatchWorker::Busy() {
    std::lock_guard guard(lock_);
    return working_ || !queue_.empty();
}

bool PatchWorker::WaitIdle(std::chrono::milliseconds bound) {
    std::unique_lock guard(lock_);
    return idle_.wait_for(guard, bound, [this] { return !working_ && queue_.empty(); });
}

void PatchWorker::Run() {
    for (;;) {
        PatchJob job;
        {
            std::unique_lock guard(lock_);
            working_ = false;
            // Signalled with the lock held and working_ false, so WaitIdle's predicate holds when
            // it wakes.
            if (queue_.empty()) idle_.notify_all();
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            working_ = true;
        }
        TOV_LOG_INFO(PatchWorker, "Making the patch from %s to %s.", job.oldPath, job.newPath);
        if (cache_.Make(job, {}, &cancel_)) made_();
    }
}

}  // namespace update_server
