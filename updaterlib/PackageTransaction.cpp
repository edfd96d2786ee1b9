/*
 * Drives a set of package tasks through download, check, install and uninstall, all on the service
 * thread. When the mode is not kInstall, Next walks the tasks in list order and starts one action
 * at a time. In kInstall mode, ScheduleOverlapped keeps a download lane and a landing lane running
 * side by side, each gated by start rules. Tasks report back through OnPackageTaskDone, which
 * records statuses in the database, clears the task's current_ slots and calls Next again. Finish
 * or FinishSucceeded emits the one TransactionStatusEvent and sets finished_, after which task
 * reports are ignored. Idle steppers and retry timers re-enter a task's Step later; the alive_
 * token and the timer list keep them from reaching destroyed tasks.
 */
#include "updaterlib/PackageTransaction.h"

#include <algorithm>

#include "common/debug/Log.h"
#include "quorvalib/eventloop/EventLoop.h"
#include "quorvalib/eventloop/TimerLoopSource.h"
#include "quorvalib/network/http/HttpOutcome.h"
#include "quorvalib/system/Athr.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageFileTask.h"
#include "updaterlib/TransactionHost.h"

TOV_DEFINE_LOG_CHANNEL(PackageTransaction);

namespace updaterlib {

using quorvalib::eventloop::LoopTimer;

// Holds the task by reference. The weak pointer to the transaction's alive_ token is the only way
// Dispatch can tell whether that task still exists.
PackageTransaction::PackageTaskIdleStepper::PackageTaskIdleStepper(PackageTask& task,
                                                                   std::weak_ptr<void> alive)
    : EventLoopSource("PackageTaskIdleStepper/task", kPriority), task_(task),
      alive_(std::move(alive)) {}

// A zero timeout with true reports the source ready without waiting, so the loop dispatches it on
// its next pass.
bool PackageTransaction::PackageTaskIdleStepper::Prepare(int32_t& timeoutMs) {
    timeoutMs = 0;
    return true;
}

bool PackageTransaction::PackageTaskIdleStepper::Check() { return true; }

// Steps the task once unless the alive_ token is gone. The false return keeps the source from
// staying scheduled, so each attach yields at most one Step.
bool PackageTransaction::PackageTaskIdleStepper::Dispatch() {
    if (!alive_.expired()) task_.Step();
    return false;
}

// The status notifier is bound to the service thread, so TransactionStatusEvents are emitted
// there.
PackageTransaction::PackageTransaction(TransactionHost& host, int32_t mode,
                                       uint32_t retryBaseDelayMs)
    : host_(host),
      mode_(mode),
      retryBaseDelayMs_(retryBaseDelayMs),
      statusNotifier_(&host.ServiceThread()) {}

PackageTransaction::~PackageTransaction() {
    // Jobs still running (the service stops mid-way) leave every task alone from here on,
    // before any task goes: an install call may look at the whole transaction.
    for (const auto& task : tasks_) task->StopJobs();
    alive_.reset();         // steppers still attached do nothing
    retryTimers_.clear();   // their sources remove themselves
    // Tasks go last, after no stepper or retry timer can reach them any more.
    tasks_.clear();
}

// Returns false without starting when there are no tasks, and clears all per-run state so a
// transaction can be started again. roomAlreadyTaken_ credits bytes that install tasks already
// hold on disk to the download-room gate. For example, install tasks with 100 and 0 downloaded
// bytes give 100.
bool PackageTransaction::Start() {
    if (tasks_.empty()) return false;
    abortRequested_ = false;
    finished_ = false;
    passedOver_ = {};
    stopError_ = {};
    stopping_ = false;
    state_ = mode_ == kPrepare ? kPreparing : kProcessing;
    roomAlreadyTaken_ = 0;
    for (const auto& task : tasks_) {
        if (task->GetPackage().operation == kOperationInstall) {
            roomAlreadyTaken_ += task->DownloadedBytes();
        }
        task->SetAborted(false);
        for (const auto& file : task->FileTasks()) file->ResetForStart();
    }
    // Next can finish the run synchronously (for example when every task is already done), in
    // which case Start returns false.
    Next();
    return !finished_;
}

// One slot per action; an out-of-range action gives null instead of indexing past current_.
PackageTask* PackageTransaction::CurrentTask(int32_t action) const {
    return action >= 0 && action < PackageTask::kActionCount ? current_[action].load() : nullptr;
}

void PackageTransaction::Next() {
    if (mode_ == kInstall) {
        NextOverlapped();
        return;
    }
    // Each continue marks a task that needs no work as done and searches again. Each return has
    // either started exactly one action or finished the run.
    while (!finished_) {
        const auto found = std::find_if(tasks_.begin(), tasks_.end(), [](const auto& task) {
            return task->Stage() != PackageTask::kStageDone &&
                   task->Stage() != PackageTask::kStageFailed;
        });
        // An abort wins over every other outcome, even when all tasks have ended.
        if (abortRequested_) {
            Finish(TaskError::Cancelled(), TransactionStatusEvent::kAborted);
            return;
        }
        if (found == tasks_.end() && passedOver_.IsError()) {
            // The others are prepared; the run still fails for the packages passed over.
            Finish(passedOver_, TransactionStatusEvent::kTaskFailed);
            return;
        }
        if (found == tasks_.end()) {
            FinishSucceeded();
            return;
        }
        PackageTask& task = **found;
        // The operation and the stage together choose the next action. Uninstall has no stages,
        // install goes download, then check, then install.
        switch (task.GetPackage().operation) {
        case kOperationNone:
            task.SetStage(PackageTask::kStageDone);
            continue;
        case kOperationUninstall:
            if (task.ReplacedBy()) {
                // Taken away by its successor's commit (or, in a preparation, left alone).
                task.SetStage(PackageTask::kStageDone);
                continue;
            }
            StartAction(task, PackageTask::kActionUninstall);
            return;
        case kOperationInstall:
            switch (task.Stage()) {
            case PackageTask::kStageNeedsDownload:
                StartAction(task, PackageTask::kActionDownload);
                return;
            case PackageTask::kStageDownloaded:
                StartAction(task, PackageTask::kActionCheck);
                return;
            case PackageTask::kStagePrepared:
                // Only kProcess installs; in a preparation run a prepared package counts as done.
                if (mode_ == kProcess) {
                    StartAction(task, PackageTask::kActionInstall);
                    return;
                }
                task.SetStage(PackageTask::kStageDone);  // prepared is done for a preparation
                continue;
            default:
                break;
            }
            break;
        default:
            break;
        }
        // Reached only for an operation or stage outside the handled cases, such as a stage value
        // not in the enum.
        Finish(TaskError::Make(TaskError::kInconsistent, 0), TransactionStatusEvent::kAborted);
        return;
    }
}

// Clears any earlier error and emits kDone before setting finished_.
void PackageTransaction::FinishSucceeded() {
    finalError_ = {};
    quorvalib::core::Emit(statusNotifier_,
                          std::make_unique<TransactionStatusEvent>(
                              this, TransactionStatusEvent::kDone, TaskError{}));
    state_ = kSucceeded;
    finished_ = true;
}

// ---- the installation's two lanes ---------------------------------------------------------

void PackageTransaction::NextOverlapped() {
    // A start may report its end at once and ask again: the running pass looks again instead.
    if (scheduling_) {
        rescheduled_ = true;
        return;
    }
    // The loop repeats while a nested call asked again. For example, StartAction, then Step, then
    // a synchronous done, then OnPackageTaskDone, then Next: the nested Next only sets
    // rescheduled_, and this loop runs ScheduleOverlapped once more.
    scheduling_ = true;
    do {
        rescheduled_ = false;
        ScheduleOverlapped();
    } while (rescheduled_ && !finished_);
    scheduling_ = false;
}

// First marks tasks with nothing to do as done. On abort or stop it waits for both lanes to go
// idle, then finishes. Otherwise it starts at most one task per idle lane and, when nothing runs,
// decides how the run ends.
void PackageTransaction::ScheduleOverlapped() {
    for (const auto& task : tasks_) {
        if (task->Stage() == PackageTask::kStageDone || task->Stage() == PackageTask::kStageFailed)
            continue;
        const int32_t operation = task->GetPackage().operation;
        // Nothing to do, or taken away by its successor's commit.
        if (operation == kOperationNone ||
            (operation == kOperationUninstall && task->ReplacedBy() != nullptr)) {
            task->SetStage(PackageTask::kStageDone);
        }
    }
    const auto busy = [this] { return LaneBusy(Lane::kDownload) || LaneBusy(Lane::kLanding); };
    // Abort takes precedence over a stop error once both lanes are idle.
    if (abortRequested_ || stopping_) {
        if (busy()) return;  // the landing that runs ends whole first
        if (abortRequested_) {
            Finish(TaskError::Cancelled(), TransactionStatusEvent::kAborted);
        } else {
            Finish(stopError_, TransactionStatusEvent::kTaskFailed);
        }
        return;
    }
    // The landing lane is served first. Each StartAction may finish the run synchronously, so
    // finished_ is checked again for the second lane.
    for (const Lane lane : {Lane::kLanding, Lane::kDownload}) {
        if (finished_ || LaneBusy(lane)) continue;
        StartRule rule{};
        if (PackageTask* task = FirstStartable(lane, rule)) StartAction(*task, rule.action);
    }
    // A pending rescheduled_ means the outer loop will make another pass, so no ending is decided
    // yet.
    if (finished_ || busy() || rescheduled_) return;
    // Both lanes idle and nothing could start: every package has ended, or waits for one that
    // failed.
    const bool allEnded = std::all_of(tasks_.begin(), tasks_.end(), [](const auto& task) {
        return task->Stage() == PackageTask::kStageDone ||
               task->Stage() == PackageTask::kStageFailed;
    });
    // A passed-over package is checked first, because the tasks still waiting on it keep allEnded
    // false. Anything else left unstarted with both lanes idle is a deadlock and ends as
    // inconsistent.
    if (passedOver_.IsError()) {
        Finish(passedOver_, TransactionStatusEvent::kTaskFailed);
    } else if (allEnded) {
        FinishSucceeded();
    } else {
        Finish(TaskError::Make(TaskError::kInconsistent, 0), TransactionStatusEvent::kAborted);
    }
}

// A lane is busy when any action that LaneOf maps to it has a current task.
bool PackageTransaction::LaneBusy(Lane lane) const {
    for (int32_t action = 0; action < PackageTask::kActionCount; ++action) {
        if (LaneOf(action) == lane && current_[action].load() != nullptr) return true;
    }
    return false;
}

bool PackageTransaction::IsCurrent(const PackageTask& task) const {
    return std::any_of(std::begin(current_), std::end(current_),
                       [&task](const auto& current) { return current.load() == &task; });
}

// Scans in list order, skipping ended and running tasks. StartRuleFor maps operation and stage to
// a lane, gate and action; with no rule there is nothing to start. A closed room gate stops the
// scan, so downloads keep their order, while other closed gates let later tasks go first.
PackageTask* PackageTransaction::FirstStartable(Lane lane, StartRule& rule) const {
    for (const auto& task : tasks_) {
        if (task->Stage() == PackageTask::kStageDone ||
            task->Stage() == PackageTask::kStageFailed || IsCurrent(*task)) {
            continue;
        }
        const std::optional<StartRule> found =
            StartRuleFor(task->GetPackage().operation, task->Stage());
        if (!found || found->lane != lane) continue;
        if (!GateOpen(*task, found->gate)) {
            // Downloads keep their order: a package that does not fit waits for landings.
            if (found->gate == Gate::kRoomToDownload) return nullptr;
            continue;
        }
        rule = *found;
        return task.get();
    }
    return nullptr;
}

bool PackageTransaction::GateOpen(const PackageTask& task, Gate gate) const {
    switch (gate) {
    case Gate::kNone:
        return true;
    // Opens when the task has no successor in successorOf_ or its successor is already prepared.
    case Gate::kSuccessorPrepared: {
        const auto successor = successorOf_.find(&task);
        return successor == successorOf_.end() ||
               successor->second->Stage() == PackageTask::kStagePrepared;
    }
    // The gate stays closed while any unfinished removal either has no successor or makes way for
    // this very task. For example, with removal R making way for A2 and an unrelated removal S, A2
    // waits for R and S, while another package waits only for S.
    case Gate::kRemovalsDone:
        return std::none_of(tasks_.begin(), tasks_.end(), [&](const auto& each) {
            if (each->GetPackage().operation != kOperationUninstall ||
                each->Stage() == PackageTask::kStageDone ||
                each->Stage() == PackageTask::kStageFailed) {
                return false;
            }
            // A removal making way for another package's update waits for that one.
            const auto successor = successorOf_.find(each.get());
            return successor == successorOf_.end() || successor->second == &task;
        });
    // Without a room limit it is always open. Example: room 500, already taken 100, pending 300. A
    // size of 250 gives 550 <= 600 and opens; a size of 350 gives 650 and stays closed. With
    // nothing pending it opens even for a package larger than the room.
    case Gate::kRoomToDownload: {
        if (!downloadRoom_) return true;
        const uint64_t pending = PendingDownloadBytes();
        return pending == 0 ||
               pending + task.GetPackage().size <= *downloadRoom_ + roomAlreadyTaken_;
    }
    }
    return false;
}

// Counts full package sizes, not downloaded bytes: for install tasks that are downloaded,
// prepared, or downloading right now.
uint64_t PackageTransaction::PendingDownloadBytes() const {
    uint64_t pending = 0;
    for (const auto& task : tasks_) {
        if (task->GetPackage().operation != kOperationInstall) continue;
        const int32_t stage = task->Stage();
        if (stage == PackageTask::kStageDownloaded || stage == PackageTask::kStagePrepared ||
            (stage == PackageTask::kStageNeedsDownload && IsCurrent(*task))) {
            pending += task->GetPackage().size;
        }
    }
    return pending;
}

// Outside kInstall this finishes at once. In kInstall it keeps only the first error and lets a
// running landing end whole before Next finishes the run.
void PackageTransaction::Stop(const TaskError& error) {
    if (mode_ != kInstall) {
        Finish(error, TransactionStatusEvent::kTaskFailed);
        return;
    }
    if (!stopError_.IsError()) stopError_ = error;
    stopping_ = true;
    Next();
}

// The database is written first. On failure the task gets a non-retryable database error and its
// copy of the status stays unchanged.
bool PackageTransaction::SetStatus(PackageTask& task, int32_t status) {
    const int result = host_.Database()->SetPackageStatus(task.GetPackage().id, status);
    if (result != PackageDatabase::kOk) {
        task.ReportError(TaskError::Make(TaskError::kDatabase, static_cast<uint32_t>(result)),
                         false);
        return false;
    }
    task.SetStatus(status);
    return true;
}

// The first action on an available package moves it to preparing; if that write fails, the error
// was already reported and nothing starts. The slot is set before Step because Step may report
// back synchronously, and ClearCurrent needs the slot to be filled.
void PackageTransaction::StartAction(PackageTask& task, int32_t action) {
    if (task.GetPackage().status == kStatusAvailable && !SetStatus(task, kStatusPreparing)) return;
    current_[action] = &task;
    task.SetAction(action);
    task.Step();
}

// Clears every slot that holds the task, whichever action it was.
void PackageTransaction::ClearCurrent(PackageTask& task) {
    for (auto& current : current_) {
        if (current.load() == &task) current = nullptr;
    }
}

// Only ownership moves; the PackageTask object keeps its address, so references and current_
// pointers to it stay valid.
void PackageTransaction::MoveToEnd(PackageTask& task) {
    const auto found = std::find_if(tasks_.begin(), tasks_.end(),
                                    [&](const auto& each) { return each.get() == &task; });
    if (found == tasks_.end()) return;
    std::unique_ptr<PackageTask> moved = std::move(*found);
    tasks_.erase(found);
    tasks_.push_back(std::move(moved));
}

// Marks the task failed and stops the transaction when the database result is not kOk.
bool PackageTransaction::FailedToRecord(PackageTask& task, int databaseResult) {
    // A package whose installation or removal cannot be recorded ends the transaction: nothing
    // else would ever report it.
    if (databaseResult == PackageDatabase::kOk) return false;
    task.SetStage(PackageTask::kStageFailed);
    task.SetLastError(TaskError::Make(TaskError::kDatabase, static_cast<uint32_t>(databaseResult)));
    Stop(task.LastError());
    return true;
}

void PackageTransaction::OnPackageTaskDone(PackageTask& task, int32_t kind,
                                           const TaskError& error) {
    // Reports arriving after the run finished, such as from jobs ending late, change nothing.
    if (finished_) return;
    const Package& package = task.GetPackage();
    if (kind == PackageTask::kDone) {
        const std::shared_ptr<PackageDatabase> database = host_.Database();
        switch (task.CurrentAction()) {
        case PackageTask::kActionDownload:
            TOV_LOG_INFO(PackageTransaction, "Package %s is downloaded, starting check.",
                         package.name);
            // Only the download slot is freed before the same task goes straight on to its check.
            current_[PackageTask::kActionDownload] = nullptr;
            StartAction(task, PackageTask::kActionCheck);
            return;
        case PackageTask::kActionCheck:
            // The prepared status is recorded before the slot is cleared and the next task is
            // chosen.
            if (!SetStatus(task, kStatusPrepared)) return;
            TOV_LOG_INFO(PackageTransaction, "Package %s is prepared.", package.name);
            ClearCurrent(task);
            Next();
            return;
        case PackageTask::kActionInstall: {
            int result = PackageDatabase::kOk;
            if (!task.Committed()) {  // a commit recorded it already
                result = database->SetPackageStatus(package.id, kStatusInstalled);
                if (result == PackageDatabase::kOk) {
                    task.SetStatus(kStatusInstalled);
                    result = database->SetPackageOrder(package.id, kOperationNone);
                }
            }
            ClearCurrent(task);
            if (FailedToRecord(task, result)) return;
            // Marks the change as recorded, so a later abort keeps it.
            task.SetCommitted();
            TOV_LOG_INFO(PackageTransaction, "Package %s is installed.", package.name);
            Next();
            return;
        }
        case PackageTask::kActionUninstall: {
            // A commit already recorded the removal, so the database is not called again.
            const int result =
                task.Committed() ? PackageDatabase::kOk : database->FinishUninstall(package);
            ClearCurrent(task);
            if (FailedToRecord(task, result)) return;
            task.SetCommitted();
            TOV_LOG_INFO(PackageTransaction, "Package %s is uninstalled.", package.name);
            Next();
            return;
        }
        default:
            ClearCurrent(task);
            Finish(TaskError::Make(TaskError::kInconsistent, 0), TransactionStatusEvent::kAborted);
            return;
        }
    }
    // A retry starts the package over from download, and moving it to the end lets the other tasks
    // go first.
    if (kind == PackageTask::kRetry) {
        TOV_LOG_WARNING(PackageTransaction,
                        "Package %s has failed to %s, because category %d code %d, but will be "
                        "retried.",
                        package.name, PackageTask::ActionName(task.CurrentAction()),
                        CategoryNumber(error.category), error.code);
        ClearCurrent(task);
        task.SetStage(PackageTask::kStageNeedsDownload);
        MoveToEnd(task);
        Next();
        return;
    }
    TOV_LOG_WARNING(PackageTransaction,
                    "Package %s has failed to %s, because category %d code %d, no retry.",
                    package.name, PackageTask::ActionName(task.CurrentAction()), CategoryNumber(error.category),
                    error.code);
    ClearCurrent(task);
    // Only runs that are not kProcess pass a package over, and only the first such error is kept
    // for the final result. All other failures stop the transaction with the task's last error.
    if (mode_ != kProcess && SourceLacksFile(task.LastError())) {
        // The source will never give this package's files (a folder without them, an address
        // off the web); the other packages are still prepared (and landed).
        task.SetStage(PackageTask::kStageFailed);
        if (!passedOver_.IsError()) passedOver_ = task.LastError();
        Next();
        return;
    }
    Stop(task.LastError());
}

// True only for a no-answer error carrying one of three HTTP outcomes.
bool PackageTransaction::SourceLacksFile(const TaskError& error) {
    using quorvalib::network::http::HttpOutcome;
    return error.category == TaskError::kNoAnswer &&
           (error.code == HttpOutcome::kNotInFolder || error.code == HttpOutcome::kNotWebAddress ||
            error.code == HttpOutcome::kTooManyRedirects);
}

// Records the error, emits the status event with the given result, and ends the run.
void PackageTransaction::Finish(const TaskError& error, int32_t result) {
    finalError_ = error;
    quorvalib::core::Emit(statusNotifier_,
                          std::make_unique<TransactionStatusEvent>(this, result, error));
    state_ = kEnded;
    finished_ = true;
}

// The abort flag is set even when the run already finished; that case returns false. The result is
// true only when there are tasks and every task's Abort returned true.
bool PackageTransaction::Abort() {
    abortRequested_ = true;
    if (finished_) return false;
    TOV_LOG_INFO(PackageTransaction, "Aborting current package transaction.");
    bool all = !tasks_.empty();
    for (const auto& task : tasks_) {
        if (!task->Abort()) all = false;
    }
    // A task waiting for its retry notices the abort at once instead of after the delay.
    for (const auto& timer : retryTimers_) quorvalib::eventloop::StartTimer(*timer, 1, 0);
    // An installation with nothing running ends now; otherwise its last running action ends it.
    if (mode_ == kInstall && !LaneBusy(Lane::kDownload) && !LaneBusy(Lane::kLanding)) Next();
    return all;
}

// The loop owns the stepper. Because it only holds a weak pointer to alive_, resetting alive_ in
// the destructor disarms it.
void PackageTransaction::AttachStepper(PackageTask& task) {
    host_.ServiceThread().Loop().AttachOwned(
        std::make_unique<PackageTaskIdleStepper>(task, std::weak_ptr<void>(alive_)));
}

// The timer list owns the timer, and the raw pointer identifies it there. The callback removes the
// timer, then steps the task once after delayMs. The destructor clears these timers before the
// tasks go.
void PackageTransaction::StartRetryTimer(PackageTask& task, uint32_t delayMs) {
    auto timer = std::make_unique<LoopTimer>(host_.ServiceThread().Loop(), "PackageTaskRetry",
                                             nullptr);
    LoopTimer* raw = timer.get();
    // The loop runs a copy of the callback, so removing the timer from inside it is safe.
    raw->callback = [this, raw, &task] {
        RemoveRetryTimer(raw);
        task.Step();
    };
    retryTimers_.push_back(std::move(timer));
    quorvalib::eventloop::StartTimer(*raw, 1, delayMs);
}

void PackageTransaction::RemoveRetryTimer(LoopTimer* timer) {
    retryTimers_.remove_if([timer](const auto& each) { return each.get() == timer; });
}

// Progress covers every install package twice, once for download and once for check, so the total
// is twice the sum of sizes. The reporting task adds done as downloaded while downloading, or its
// full size plus done as checked while checking. Other tasks add their downloaded bytes from stage
// kStageDownloaded on and their checked bytes after kStagePrepared. Example: sizes 100 and 200,
// the first past prepared with 100 and 100, the second downloading 50: 250 of 600 overall, 50 of
// 400 for the item.
void PackageTransaction::OnFileProgress(PackageTask& task, ProgressEvent& progress) {
    const uint64_t size = task.GetPackage().size;
    uint64_t downloaded = progress.kind == ProgressEvent::kDownloading ? progress.done : size;
    uint64_t checked = progress.kind == ProgressEvent::kDownloading ? 0 : progress.done;
    const uint64_t itemDone = downloaded + checked;
    uint64_t totalSize = 0;
    for (const auto& each : tasks_) {
        if (each->GetPackage().operation != kOperationInstall) continue;
        totalSize += each->GetPackage().size;
        if (each.get() == &task) continue;
        if (each->Stage() > 1) downloaded += each->DownloadedBytes();
        if (each->Stage() > 3) checked += each->CheckedBytes();
    }
    auto event = std::make_unique<ProgressEvent>(progress.kind, downloaded + checked, itemDone,
                                                 2 * totalSize, 2 * uint64_t{size}, progress.text);
    const Package& package = task.GetPackage();
    // The label prefers the translation and falls back to the package name.
    event->package = Astring(package.translation.empty() ? package.name : package.translation);
    host_.PostProgress(std::move(event));
}

}  // namespace updaterlib
