/*
 * Drives one package through a transaction action (download, check, install or uninstall) by
 * starting its file tasks one at a time and reporting each outcome to the owning
 * PackageTransaction. The transaction calls Step again after a file reports or after a retry
 * delay. Step starts the first file not yet past the action, or finishes the action once none is
 * left. Atomic installs add two jobs, one that prepares the landing and one that commits it. Both
 * jobs call back through the shared link, and their results return through OnJobFinishedEvent. The
 * flags committed_, committing_ and preparing_ decide whether an abort or a revert may still undo
 * the database record.
 */
#include "updaterlib/PackageTask.h"

#include <algorithm>

#include "common/debug/Log.h"
#include "quorvalib/core/JobFinishedEvent.h"
#include "updaterlib/JobLink.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageFileTask.h"
#include "updaterlib/PackageTransaction.h"
#include "updaterlib/TransactionHost.h"

TOV_DEFINE_LOG_CHANNEL(PackageTask);

namespace updaterlib {

const char* PackageTask::ActionName(int32_t action) {
    static const char* const kNames[kActionCount] = {"UNDEFINED", "DOWNLOAD", "CHECK", "INSTALL",
                                                     "UNINSTALL"};
    // Any action outside 0 to kActionCount-1 maps to "UNDEFINED", so a bad value never reads past
    // the table.
    return action >= 0 && action < kActionCount ? kNames[action] : kNames[0];
}

// Each job captures a copy of this link to call back into the task, instead of holding a pointer
// to it.
PackageTask::PackageTask(PackageTransaction& transaction, Package package)
    : transaction_(transaction),
      package_(std::move(package)),
      link_(std::make_shared<Link>(*this, transaction.Host().ServiceThread())) {
    if (package_.status == kStatusPrepared) stage_ = kStagePrepared;
}

PackageTask::~PackageTask() { StopJobs(); }

void PackageTask::StopJobs() {
    // The link is released before the file jobs stop, both here and on destruction.
    link_->Release();
    for (const auto& file : files_) file->StopJobs();
}

uint64_t PackageTask::InstallWorkTotal() const {
    // Counts the package size only when the pending operation matches; a 5000-byte package that is
    // being uninstalled reports 0 install work.
    return package_.operation == kOperationInstall ? package_.size : 0;
}

uint64_t PackageTask::UninstallWorkTotal() const {
    return package_.operation == kOperationUninstall ? package_.size : 0;
}

uint64_t PackageTask::InstallWorkDone() const {
    if (package_.operation != kOperationInstall) return 0;
    uint64_t done = 0;
    for (const auto& file : files_) done += file->InstallWorkDone();
    return done;
}

uint64_t PackageTask::UninstallWorkDone() const {
    if (package_.operation != kOperationUninstall) return 0;
    uint64_t done = 0;
    for (const auto& file : files_) done += file->UninstallWorkDone();
    return done;
}

void PackageTask::AddFileTask(std::unique_ptr<PackageFileTask> file) {
    // What earlier runs already left on disk counts as done. The bytes of an interrupted
    // download (mode 2) are counted by the download that continues it.
    const int32_t mode = file->File().mode;
    // Only a mode from downloaded through installed reads the size on disk. A downloaded file
    // counts towards downloading, and a checked or installed file towards both downloading and
    // checking.
    const uint64_t size =
        mode >= kFileDownloaded && mode <= kFileInstalled ? file->LocalFileSize() : 0;
    if (mode == kFileDownloaded) {
        downloadedBytes_ += size;
    } else if (mode == kFileChecked || mode == kFileInstalled) {
        downloadedBytes_ += size;
        checkedBytes_ += size;
    }
    files_.push_back(std::move(file));
}

// Each call starts at most one file job, or ends the action, so files run one after another in
// list order.
void PackageTask::Step() {
    // Nothing runs on once the transaction has sent its end.
    if (transaction_.Finished()) return;
    if (aborted_) {
        ReportError(TaskError::Cancelled(), false);
        return;
    }
    // A file's start may report at once and reorder the list: return right after it.
    switch (action_) {
    case kActionDownload:
        for (const auto& file : files_) {
            if (file->State() < PackageFileTask::kDownloading) {
                file->StartDownload();
                return;
            }
        }
        stage_ = kStageDownloaded;
        ReportDone();
        return;
    case kActionCheck: {
        for (const auto& file : files_) {
            if (file->State() < PackageFileTask::kChecking) {
                file->StartCheck();
                return;
            }
        }
        // This point is reached once every file has at least begun checking. Any file not in
        // kChecked sends the package back to downloaded with a retryable error.
        const bool allChecked = std::all_of(files_.begin(), files_.end(), [](const auto& file) {
            return file->State() == PackageFileTask::kChecked;
        });
        if (!allChecked) {
            stage_ = kStageDownloaded;
            ReportError(TaskError::Make(TaskError::kIncomplete, TaskError::kCodeCheck), true);
            return;
        }
        stage_ = kStagePrepared;
        ReportDone();
        return;
    }
    case kActionInstall:
        // Before the first file of an atomic install, the committer may call for a landing to be
        // prepared. That runs as a job, and stepping resumes through OnLandingPrepared.
        if (!landingPrepared_ && Atomic()) {
            if (committer_->PreparesLanding(LandingPlan())) {
                StartLandingJob();
                return;
            }
            landingPrepared_ = true;
        }
        for (const auto& file : files_) {
            if (file->State() != PackageFileTask::kDone) {
                // A file whose install cannot start marks the package failed, and nothing more
                // happens in this call.
                if (!file->StartInstall()) stage_ = kStageFailed;
                return;
            }
        }
        FinishAction();
        return;
    case kActionUninstall:
        for (const auto& file : files_) {
            if (file->State() < PackageFileTask::kDownloading) {
                if (!file->StartRemoval()) stage_ = kStageFailed;
                return;
            }
        }
        FinishAction();
        return;
    default:
        return;
    }
}

bool PackageTask::Atomic() const {
    // The package counts as atomic only with a committer and at least one file, and the first file
    // alone decides.
    return !files_.empty() && committer_ && files_.front()->LandsAtomically();
}

CommitPlan PackageTask::LandingPlan() const {
    CommitPlan plan;
    // An install plans this package's installation plus the removal of every package it replaces;
    // any other action plans only this package's removal.
    if (action_ == kActionInstall) {
        plan.installed = package_;
        for (const PackageTask* older : replaced_) plan.removed.push_back(older->package_);
    } else {
        plan.removed.push_back(package_);
    }
    return plan;
}

void PackageTask::StartLandingJob() {
    auto job = std::make_unique<CommitJob>(
        kLandingJobKind,
        [link = link_, committer = committer_, plan = LandingPlan()]() -> TaskError {
            // Through the link, PrepareLanding runs against the host database and may write a
            // refusal reason into landingReason_.
            return link->Call([&](PackageTask& task) {
                return committer->PrepareLanding(plan, *task.transaction_.Host().Database(),
                                                 task.landingReason_);
            });
        });
    // The old reason is cleared so that it is not reported again. preparing_ is set before the
    // start so that KeepsRecords treats the landing as under way.
    landingReason_.clear();
    preparing_ = true;
    if (!link_->Start(std::move(job))) {
        preparing_ = false;
        stage_ = kStageFailed;
        ReportError(TaskError::Make(TaskError::kIncomplete, TaskError::kCodeLanding), false);
    }
}

void PackageTask::OnLandingPrepared(const TaskError& error) {
    preparing_ = false;
    if (aborted_) {
        // What left the target comes back from the held copy once the processing ends.
        EndAbortedJob();
        return;
    }
    if (error.IsError()) {
        // An empty reason leaves any earlier refusal_ as it was.
        if (!landingReason_.empty()) refusal_ = landingReason_;
        stage_ = kStageFailed;
        ReportError(error, false);
        return;
    }
    landingPrepared_ = true;
    // Reattaching makes the transaction call Step again, which now skips the landing and starts
    // the first file.
    transaction_.AttachStepper(*this);
}

void PackageTask::EndAbortedJob() {
    // The abort left this task to its job: an uncommitted change is undone now.
    if (!committed_) {
        Revert();
        for (PackageTask* older : replaced_) older->Revert();
    }
    stage_ = kStageFailed;
    ReportError(TaskError::Cancelled(), false);
}

void PackageTask::FinishAction() {
    // Files that were not staged (a device that cannot rename) have landed already.
    if (!Atomic()) {
        stage_ = kStageDone;
        ReportDone();
        return;
    }
    // Set before the job starts, so an abort that arrives meanwhile leaves the record to the
    // commit.
    committing_ = true;
    if (!StartCommitJob(LandingPlan())) {
        committing_ = false;
        stage_ = kStageFailed;
        ReportError(TaskError::Make(TaskError::kIncomplete, TaskError::kCodeInstallJob), false);
    }
}

bool PackageTask::StartCommitJob(CommitPlan plan) {
    auto job = std::make_unique<CommitJob>(
        kCommitJobKind,
        [link = link_, committer = committer_, plan = std::move(plan)]() -> TaskError {
            return link->Call([&](PackageTask& task) {
                return committer->Commit(plan, *task.transaction_.Host().Database());
            });
        });
    commitJob_.reset();
    return link_->Start(std::move(job));
}

void PackageTask::OnJobFinishedEvent(quorvalib::core::JobFinishedEvent& event) {
    std::unique_ptr<quorvalib::core::IJob> job = std::move(event.job);
    // The event hands over ownership of the job; a job of any other kind is logged and discarded.
    if (!job || (job->Kind() != kCommitJobKind && job->Kind() != kLandingJobKind)) {
        TOV_LOG_ERROR(PackageTask, "Handling unknown job.");
        return;
    }
    const bool commit = job->Kind() == kCommitJobKind;
    // The finished job is kept so its Result can be read. An aborted event reports cancellation
    // whatever the job returned.
    commitJob_.reset(static_cast<CommitJob*>(job.release()));
    const TaskError result = event.aborted ? TaskError::Cancelled() : commitJob_->Result();
    if (commit) {
        OnCommitFinished(result);
    } else {
        OnLandingPrepared(result);
    }
}

void PackageTask::OnCommitFinished(const TaskError& error) {
    committing_ = false;
    // On success the replaced tasks are marked committed and done as well. This happens before the
    // abort check, so an abort cannot revert a committed change.
    if (!error.IsError()) {
        committed_ = true;
        if (action_ == kActionInstall) package_.status = kStatusInstalled;
        for (PackageTask* older : replaced_) {
            older->committed_ = true;
            older->stage_ = kStageDone;
        }
    }
    if (aborted_) {
        EndAbortedJob();
        return;
    }
    if (error.IsError()) {
        stage_ = kStageFailed;
        ReportError(error, false);
        return;
    }
    stage_ = kStageDone;
    ReportDone();
}

bool PackageTask::KeepsRecords() const {
    // The record is kept while this task's own commit or landing is running or done, or while the
    // replacing task's is.
    if (committed_ || committing_ || preparing_) return true;
    return replacedBy_ &&
           (replacedBy_->committed_ || replacedBy_->committing_ || replacedBy_->preparing_);
}

void PackageTask::ReportError(const TaskError& error, bool retryable) {
    lastError_ = error;
    int32_t kind = kFailed;
    // Only the first retryable error asks for a retry: a check that fails twice reports kRetry and
    // then kFailed.
    if (retryable) {
        ++retries_;
        kind = retries_ == 1 ? kRetry : kFailed;
    }
    transaction_.OnPackageTaskDone(*this, kind, error);
}

void PackageTask::ReportDone() {
    lastError_ = {};
    transaction_.OnPackageTaskDone(*this, kDone, {});
}

void PackageTask::OnFileFinished(PackageFileTask& file, int32_t kind, const TaskError& error) {
    switch (kind) {
    case kDone:
        if (action_ == kActionDownload) downloadedBytes_ += file.DownloadedBytes();
        if (action_ == kActionCheck) checkedBytes_ += file.CheckedBytes();
        transaction_.AttachStepper(*this);
        return;
    case kRetry: {
        const auto found = std::find_if(files_.begin(), files_.end(),
                                        [&](const auto& each) { return each.get() == &file; });
        // Moving the file to the end lets Step start the other pending files before it tries this
        // one again.
        if (found != files_.end()) std::rotate(found, found + 1, files_.end());
        // The server may come back: a download waits, except after 416, whose partial file
        // was already deleted.
        const bool wait = action_ == kActionDownload &&
                          !(error.category == TaskError::kHttp && error.code == 416);
        const uint64_t retries = static_cast<uint64_t>(file.Retries());
        // The wait grows with the square of the file's retries: with a 500 ms base and three
        // retries it is 3 × 3 × 500 = 4500 ms. A zero delay resumes stepping at once.
        const uint64_t delay = wait ? retries * retries * transaction_.RetryBaseDelayMs() : 0;
        if (delay > 0) {
            transaction_.StartRetryTimer(*this, static_cast<uint32_t>(delay));
        } else {
            transaction_.AttachStepper(*this);
        }
        return;
    }
    default:
        stage_ = kStageFailed;
        lastError_ = error;
        transaction_.OnPackageTaskDone(*this, kFailed, error);
        return;
    }
}

void PackageTask::OnFileProgress(ProgressEvent& progress) {
    // Adds the bytes of files already finished, in this run or in earlier ones, to the progress of
    // the running file.
    if (progress.kind == ProgressEvent::kDownloading) progress.done += downloadedBytes_;
    if (progress.kind == ProgressEvent::kChecking) progress.done += checkedBytes_;
    progress.total = package_.size;
    // Files rebuilt from patches download only the patches: when every file does, that is
    // the whole download (a file's own size is not known to weigh a mixed package).
    if (progress.kind == ProgressEvent::kDownloading && !files_.empty()) {
        uint64_t patches = 0;
        bool all = true;
        for (const auto& file : files_) {
            if (const PackageFilePatch* patch = file->Patch()) {
                patches += patch->size;
            } else {
                all = false;
            }
        }
        // Two patched files of 300 and 200 bytes make the total 500 instead of the package size.
        if (all) progress.total = patches;
    }
    transaction_.OnFileProgress(*this, progress);
}

bool PackageTask::Abort() {
    aborted_ = true;
    // What reached the target's database stays recorded; a running commit decides itself.
    if (KeepsRecords()) return true;
    // The result is true only when there is at least one file and every file aborts; the package
    // is reverted and needs downloading either way.
    bool all = !files_.empty();
    for (const auto& file : files_) {
        if (!file->Abort()) all = false;
    }
    Revert();
    stage_ = kStageNeedsDownload;
    return all;
}

bool PackageTask::Revert() {
    // While a record is kept, nothing changes and true is returned.
    if (KeepsRecords()) {
        if (committed_ && package_.operation == kOperationUninstall) {
            TOV_LOG_WARNING(PackageTask, "Cannot revert delete task %s, it is already done.",
                            package_.name);
        }
        return true;
    }
    bool ok = true;
    // Only an install undoes placed files. The pending operation is then cleared and the status
    // restored: available after an install, installed after an uninstall.
    if (package_.operation == kOperationInstall) {
        for (const auto& file : files_) {
            if (!file->_UndoInstall()) ok = false;
        }
    }
    const std::shared_ptr<PackageDatabase> database = transaction_.Host().Database();
    if (database->SetPackageOrder(package_.id, kOperationNone) != PackageDatabase::kOk) ok = false;
    switch (package_.operation) {
    case kOperationInstall:
        if (database->SetPackageStatus(package_.id, kStatusAvailable) != PackageDatabase::kOk) {
            ok = false;
        } else {
            package_.status = kStatusAvailable;
        }
        break;
    case kOperationUninstall:
        // A finished uninstall that no other task replaces keeps its status; one that a newer
        // package replaces goes back to installed.
        if (stage_ == kStageDone && !replacedBy_) {
            TOV_LOG_WARNING(PackageTask, "Cannot revert delete task %s, it is already done.",
                            package_.name);
        } else if (database->SetPackageStatus(package_.id, kStatusInstalled) !=
                   PackageDatabase::kOk) {
            ok = false;
        } else {
            package_.status = kStatusInstalled;
        }
        break;
    default:
        TOV_LOG_WARNING(PackageTask, "Unexpected order %d in transaction.", package_.operation);
        break;
    }
    // False if any file undo or database update failed; the in-memory status changes only after a
    // successful update.
    return ok;
}

}  // namespace updaterlib
