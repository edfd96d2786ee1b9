#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "quorvalib/core/IJob.h"
#include "quorvalib/core/JobFinishedEvent.h"
#include "quorvalib/core/JobRequest.h"
#include "quorvalib/core/ListenerBase.h"
#include "quorvalib/core/Notifier.h"
#include "quorvalib/core/ProgressMonitorEvent.h"
#include "quorvalib/system/Athr.h"
#include "quorvalib/system/AthrMan.h"
#include "updaterlib/TaskError.h"

namespace updaterlib {

// What a task's jobs share with it. Every job holds the link, so what a job touches lives as
// long as the job: the notifier its end is emitted into and the service thread that notifier
// posts to. The task lets go when it stops (Release); after that no job calls into it.
// `Owner` takes the ends in OnJobFinishedEvent (and a digest's progress in OnMd5Progress).
template <class Owner>
class JobLink : public quorvalib::core::ListenerBase {
public:
    JobLink(Owner& owner, Athr& serviceThread)
        : thread_(serviceThread.weak_from_this().lock()), finished_(&serviceThread), owner_(&owner) {
        quorvalib::core::Connect(*this, finished_, &JobLink::OnFinished);
    }

    quorvalib::core::Notifier& Finished() { return finished_; }
    quorvalib::core::NotifiedBase* ServiceThread() const { return finished_.Dispatcher(); }
    bool Stopped() const { return stopped_.load(); }

    // Service thread: starts `job` on the job queue, its end reported to the owner. False when
    // the queue refused it (the job is gone).
    bool Start(std::unique_ptr<quorvalib::core::IJob> job) {
        auto request = std::make_unique<quorvalib::core::JobRequest>();
        request->job = std::move(job);
        request->finished = &finished_;
        AthrMan* pool = AthrMan::Global();
        return pool && pool->StartJob(request);
    }

    // Service thread; nothing reaches an owner that has let go.
    void OnFinished(quorvalib::core::JobFinishedEvent& event) {
        if (owner_) owner_->OnJobFinishedEvent(event);
    }
    void OnMd5Progress(quorvalib::core::ProgressMonitorEvent& event) {
        if (owner_) owner_->OnMd5Progress(event);
    }

    // Service thread: a digest stops at its next chunk, no call into the owner starts any
    // more, and one that runs is waited for.
    void Release() {
        stopped_.store(true);
        std::unique_lock guard(gate_);
        idle_.wait(guard, [this] { return !inCall_; });
        owner_ = nullptr;
    }

    // Job thread: `call` on the owner, or a cancellation once the owner has let go.
    TaskError Call(const std::function<TaskError(Owner&)>& call) {
        Owner* owner;
        {
            std::lock_guard guard(gate_);
            if (!owner_) return TaskError::Cancelled();
            owner = owner_;
            inCall_ = true;
        }
        const TaskError result = call(*owner);
        {
            std::lock_guard guard(gate_);
            inCall_ = false;
        }
        idle_.notify_all();
        return result;
    }

private:
    const std::shared_ptr<Athr> thread_;  // first: the notifier below posts to it
    quorvalib::core::Notifier finished_;
    std::mutex gate_;
    std::condition_variable idle_;
    Owner* owner_;  // written under the gate on the service thread
    bool inCall_ = false;
    std::atomic<bool> stopped_{false};
};

}  // namespace updaterlib
