#pragma once

// One set of package orders carried out on the updater service's thread:
//
//   auto transaction = factory.CreateTransaction(host, PackageTransaction::kPrepare, packages);
//   Connect(listener, transaction->StatusNotifier(), &Listener::OnStatus);  // one event
//   transaction->Start();
//
// A preparation and a processing work their tasks one at a time and one action at a time; an
// installation (kInstall) downloads one package while it lands another, by the table in
// OverlapSchedule.h. The transaction advances from the service thread's loop after every
// completed step, so that thread never blocks. Destroy the
// transaction on that thread; a job still running then (the service stops) is left to end on
// its own without touching any task.

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "quorvalib/core/ListenerBase.h"
#include "quorvalib/core/Notifier.h"
#include "quorvalib/eventloop/EventLoopSource.h"
#include "updaterlib/OverlapSchedule.h"
#include "updaterlib/PackageTask.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/TaskError.h"
#include "updaterlib/TransactionStatusEvent.h"

namespace quorvalib::eventloop {
struct LoopTimer;
}

namespace updaterlib {

class TransactionHost;

class PackageTransaction : public quorvalib::core::ListenerBase {
public:
    enum Mode : int32_t {
        kPrepare = 0,  // install tasks stop once downloaded and checked; removals run
        kProcess = 1,  // install tasks are installed as well
        kInstall = 2,  // download and land in one run: a package lands while the next downloads
    };
    enum State : int32_t { kSucceeded = 0, kPreparing = 1, kProcessing = 3, kEnded = 4 };
    // A failed download is repeated after (retries^2 x this) milliseconds.
    static constexpr uint32_t kRetryBaseDelayMs = 20000;

    // A failure no retry mends because the source does not have the file (a folder without
    // it, an address off the web): a preparation goes on past such a package.
    static bool SourceLacksFile(const TaskError& error);

    // Runs one package task's Step once, at a later turn of the loop.
    class PackageTaskIdleStepper : public quorvalib::eventloop::EventLoopSource {
    public:
        static constexpr int32_t kPriority = 3000;
        PackageTaskIdleStepper(PackageTask& task, std::weak_ptr<void> alive);
        bool Prepare(int32_t& timeoutMs) override;
        bool Check() override;
        bool Dispatch() override;

    private:
        PackageTask& task_;
        std::weak_ptr<void> alive_;  // expires with the transaction
    };

    PackageTransaction(TransactionHost& host, int32_t mode,
                       uint32_t retryBaseDelayMs = kRetryBaseDelayMs);
    // Deletes the tasks and cancels pending retries and steppers.
    ~PackageTransaction() override;

    // True when a first action was started; false when there is nothing to do or the
    // transaction ended at once (its status event is then on its way).
    bool Start();
    // Asks every task to stop and reverts their orders; the transaction ends later with
    // {category 0, code 1028}. False once the status event was sent.
    bool Abort();
    void OnPackageTaskDone(PackageTask& task, int32_t kind, const TaskError& error);

    // For the tasks.
    void StartAction(PackageTask& task, int32_t action);
    void AttachStepper(PackageTask& task);
    void StartRetryTimer(PackageTask& task, uint32_t delayMs);
    uint32_t RetryBaseDelayMs() const { return retryBaseDelayMs_; }
    // Rewrites one file's download or check progress for the whole preparation.
    void OnFileProgress(PackageTask& task, ProgressEvent& progress);
    void AppendTask(std::unique_ptr<PackageTask> task) { tasks_.push_back(std::move(task)); }
    // An installation removes `older` only once `successor` is downloaded and checked, and
    // lands `successor` only after that removal (a target that cannot land atomically).
    void RemoveBeforeLanding(PackageTask& older, PackageTask& successor) {
        successorOf_[&older] = &successor;
    }
    // An installation keeps what is downloaded and not yet landed within this many bytes,
    // starting a download only when its package fits beside them (or nothing else waits).
    void SetDownloadRoom(uint64_t bytes) { downloadRoom_ = bytes; }
    // Whether an action runs on that lane now (service thread).
    bool LaneBusy(Lane lane) const;

    TransactionHost& Host() const { return host_; }
    // TransactionStatusEvent, delivered on the service thread.
    quorvalib::core::Notifier& StatusNotifier() { return statusNotifier_; }
    int32_t GetMode() const { return mode_; }
    int32_t GetState() const { return state_; }
    const TaskError& FinalError() const { return finalError_; }
    bool Finished() const { return finished_; }
    bool AbortRequested() const { return abortRequested_; }
    const std::deque<std::unique_ptr<PackageTask>>& Tasks() const { return tasks_; }
    // The task in that action, or null.
    PackageTask* CurrentTask(int32_t action) const;
    size_t PendingRetries() const { return retryTimers_.size(); }

private:
    void Next();
    // An installation's scheduler: fills each free lane by the table, ends when both are idle.
    void NextOverlapped();
    void ScheduleOverlapped();
    // The first task in queue order that may start on `lane` now, with its rule.
    PackageTask* FirstStartable(Lane lane, StartRule& rule) const;
    bool GateOpen(const PackageTask& task, Gate gate) const;
    bool IsCurrent(const PackageTask& task) const;
    // Bytes downloaded and not yet landed (counting the download that runs).
    uint64_t PendingDownloadBytes() const;
    // A failure that ends the run: at once, or in an installation once both lanes are idle.
    void Stop(const TaskError& error);
    void Finish(const TaskError& error, int32_t result);
    void FinishSucceeded();
    // Writes the package's status (database and copy); on failure the task reports it.
    bool SetStatus(PackageTask& task, int32_t status);
    void ClearCurrent(PackageTask& task);
    // Ends the transaction when recording an installed or removed package failed.
    bool FailedToRecord(PackageTask& task, int databaseResult);
    void MoveToEnd(PackageTask& task);
    void RemoveRetryTimer(quorvalib::eventloop::LoopTimer* timer);

    TransactionHost& host_;
    const int32_t mode_;
    const uint32_t retryBaseDelayMs_;
    std::deque<std::unique_ptr<PackageTask>> tasks_;  // a retried task moves to the end
    // Read by progress reports from the copy jobs.
    std::atomic<PackageTask*> current_[PackageTask::kActionCount] = {};
    quorvalib::core::Notifier statusNotifier_;
    std::list<std::unique_ptr<quorvalib::eventloop::LoopTimer>> retryTimers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // steppers hold a weak reference
    int32_t state_ = kSucceeded;
    TaskError finalError_;
    TaskError passedOver_;  // the first package a preparation gave up and went past
    TaskError stopError_;   // an installation's first failure, told once both lanes are idle
    bool stopping_ = false;
    bool scheduling_ = false;   // the installation's scheduler runs (a start may report at once)
    bool rescheduled_ = false;  // ... and was asked to look again
    std::map<const PackageTask*, PackageTask*> successorOf_;  // removal -> its update
    std::optional<uint64_t> downloadRoom_;
    uint64_t roomAlreadyTaken_ = 0;  // bytes downloaded before this run, in the room already
    bool abortRequested_ = false;
    bool finished_ = false;
};

}  // namespace updaterlib
