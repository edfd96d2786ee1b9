#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "quorvalib/core/JobFinishedEvent.h"
#include "quorvalib/core/ListenerBase.h"
#include "quorvalib/core/Notifier.h"
#include "quorvalib/core/ProgressMonitorEvent.h"
#include "quorvalib/system/AthrMan.h"
#include "updaterlib/PackageFileTask.h"
#include "updaterlib/TaskError.h"

namespace updaterlib {

namespace core = quorvalib::core;

// What the task's jobs share with it. Every job holds the link, so what a job touches lives as
// long as the job: the notifier its end is emitted into and the service thread that notifier
// posts to. The task lets go when it stops (StopJobs); after that no job calls into it.
class PackageFileTask::JobLink : public core::ListenerBase {
public:
    JobLink(PackageFileTask& task, Athr& serviceThread)
        : thread_(serviceThread.weak_from_this().lock()), finished_(&serviceThread), task_(&task) {
        core::Connect(*this, finished_, &JobLink::OnFinished);
    }

    core::Notifier& Finished() { return finished_; }
    core::NotifiedBase* ServiceThread() const { return finished_.Dispatcher(); }
    bool Stopped() const { return stopped_.load(); }

    // Service thread; nothing reaches a task that has let go.
    void OnFinished(core::JobFinishedEvent& event) {
        if (task_) task_->OnJobFinishedEvent(event);
    }
    void OnMd5Progress(core::ProgressMonitorEvent& event) {
        if (task_) task_->OnMd5Progress(event);
    }

    // Service thread: a digest stops at its next chunk, no call into the task starts any more,
    // and one that runs is waited for.
    void Release() {
        stopped_.store(true);
        std::unique_lock guard(gate_);
        idle_.wait(guard, [this] { return !inCall_; });
        task_ = nullptr;
    }

    // Job thread: `call` on the task, or a cancellation once the task has let go.
    TaskError Call(const std::function<TaskError(PackageFileTask&)>& call) {
        PackageFileTask* task;
        {
            std::lock_guard guard(gate_);
            if (!task_) return TaskError::Cancelled();
            task = task_;
            inCall_ = true;
        }
        const TaskError result = call(*task);
        {
            std::lock_guard guard(gate_);
            inCall_ = false;
        }
        idle_.notify_all();
        return result;
    }

private:
    const std::shared_ptr<Athr> thread_;  // first: the notifier below posts to it
    core::Notifier finished_;
    std::mutex gate_;
    std::condition_variable idle_;
    PackageFileTask* task_;  // written under the gate on the service thread
    bool inCall_ = false;
    std::atomic<bool> stopped_{false};
};

}  // namespace updaterlib
