#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvalib/core/JobSimpleCall.h"
#include "quorvalib/core/ListenerBase.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageCommitter.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/TaskError.h"

namespace quorvalib::core {
class JobFinishedEvent;
}  // namespace quorvalib::core

namespace updaterlib {

class PackageFileTask;
class PackageTransaction;
template <class Owner>
class JobLink;

// The work for one package inside a transaction, one action at a time, one file at a time.
// Everything runs on the updater service's thread.
class PackageTask : public quorvalib::core::ListenerBase {
public:
    enum Stage : int32_t {
        kStageNeedsDownload = 0,
        kStageDownloaded = 2,  // needs its check
        kStagePrepared = 4,    // needs its installation
        kStageDone = 9,
        kStageFailed = 10,
    };
    enum Action : int32_t {
        kActionUndefined = 0,
        kActionDownload = 1,
        kActionCheck = 2,
        kActionInstall = 3,
        kActionUninstall = 4,
    };
    static constexpr int kActionCount = 5;
    static constexpr uint32_t kCommitJobKind = 0x4001;
    static constexpr uint32_t kLandingJobKind = 0x4002;
    // How a step or file ended (OnFileFinished, OnPackageTaskDone).
    enum DoneKind : int32_t { kDone = 0, kRetry = 1, kFailed = 2 };

    // "UNDEFINED", "DOWNLOAD", "CHECK", "INSTALL", "UNINSTALL".
    static const char* ActionName(int32_t action);

    // A prepared package (status 3) starts at kStagePrepared: no download, no check.
    PackageTask(PackageTransaction& transaction, Package package);
    ~PackageTask() override;  // stops its jobs, deletes the file tasks

    // Before the task goes (the service stops, the transaction is destroyed): no call of the
    // commit or of a file's install or removal starts on this task any more, one that runs is
    // waited for, and a running digest stops at its next chunk. The jobs end on their own
    // threads later, holding all they still touch.
    void StopJobs();

    // Work of the whole package for install and removal progress: bytes here, files for
    // LocalPackageTask. Only the package's own order counts.
    virtual uint64_t InstallWorkTotal() const;
    virtual uint64_t UninstallWorkTotal() const;
    uint64_t InstallWorkDone() const;
    uint64_t UninstallWorkDone() const;

    // Advances the current action by one file (or finishes it).
    void Step();
    // Marks the task aborted, aborts its files and reverts its orders. True when it has files
    // and every file's abort said true.
    bool Abort();
    // Puts the package's orders and files back as before the transaction; false when a
    // database call or a file's undo failed.
    bool Revert();
    // Ends the current action with an error; retried at most once.
    void ReportError(const TaskError& error, bool retryable);
    void ReportDone();
    // From a file task: kDone, kRetry (the file moves to the end of the list and the action
    // continues later) or kFailed (the package fails).
    void OnFileFinished(PackageFileTask& file, int32_t kind, const TaskError& error);
    // From a file task: download (kind 3) or check (kind 4) bytes of the file, in `done`.
    void OnFileProgress(ProgressEvent& progress);
    void AddFileTask(std::unique_ptr<PackageFileTask> file);

    // An update on a target that lands packages atomically: the older version's removal task
    // is not worked on its own; the successor's commit takes it away.
    void SetReplacedBy(PackageTask* successor) { replacedBy_ = successor; }
    PackageTask* ReplacedBy() const { return replacedBy_; }
    void AddReplaced(PackageTask& older) { replaced_.push_back(&older); }
    const std::vector<PackageTask*>& Replaced() const { return replaced_; }
    // The package's change is recorded in the target's database: an abort keeps it.
    bool Committed() const { return committed_; }
    void SetCommitted() { committed_ = true; }
    // The package lands as one step through `committer` (from the transaction factory); null
    // when the target puts each file in place on its own.
    void SetCommitter(std::shared_ptr<PackageCommitter> committer) {
        committer_ = std::move(committer);
    }

    PackageTransaction& Transaction() const { return transaction_; }
    const Package& GetPackage() const { return package_; }
    // Keeps the copy in step with what was written to the database.
    void SetStatus(int32_t status) { package_.status = status; }
    int32_t Stage() const { return stage_; }
    void SetStage(int32_t stage) { stage_ = stage; }
    int32_t CurrentAction() const { return action_; }
    void SetAction(int32_t action) { action_ = action; }
    const TaskError& LastError() const { return lastError_; }
    void SetLastError(const TaskError& error) { lastError_ = error; }
    // Why the package was refused before any of it landed, in words naming what is wrong
    // (service thread); empty when it was not refused.
    const std::string& RefusalReason() const { return refusal_; }
    void SetRefusalReason(std::string reason) { refusal_ = std::move(reason); }
    int32_t Retries() const { return retries_; }
    bool Aborted() const { return aborted_; }
    void SetAborted(bool aborted) { aborted_ = aborted; }
    uint64_t DownloadedBytes() const { return downloadedBytes_; }
    uint64_t CheckedBytes() const { return checkedBytes_; }
    const std::vector<std::unique_ptr<PackageFileTask>>& FileTasks() const { return files_; }

private:
    using Link = JobLink<PackageTask>;
    using CommitJob = quorvalib::core::JobSimpleCall<TaskError>;
    friend class JobLink<PackageTask>;

    PackageTransaction& transaction_;
    Package package_;
    std::vector<std::unique_ptr<PackageFileTask>> files_;  // a retried file moves to the end
    int32_t stage_ = kStageNeedsDownload;
    TaskError lastError_;
    std::string refusal_;
    int32_t retries_ = 0;
    int32_t action_ = kActionUndefined;
    uint64_t downloadedBytes_ = 0;
    uint64_t checkedBytes_ = 0;
    bool aborted_ = false;
    PackageTask* replacedBy_ = nullptr;
    std::vector<PackageTask*> replaced_;
    std::shared_ptr<PackageCommitter> committer_;
    bool committing_ = false;  // a commit job runs: an abort leaves the outcome to it
    bool committed_ = false;
    bool preparing_ = false;  // the landing's preparation runs: an abort leaves it to it
    bool landingPrepared_ = false;  // kept across retries: the room is made once
    std::string landingReason_;  // written by the preparation's job before its end is sent
    const std::shared_ptr<Link> link_;  // the commit job's
    std::unique_ptr<CommitJob> commitJob_;  // the last finished one

    // All files staged or set aside: starts the commit, or reports done when the target has
    // nothing to commit. True when done was reported or the commit started.
    void FinishAction();
    // The package lands as one step through its committer.
    bool Atomic() const;
    // What this package's landing changes on the target.
    CommitPlan LandingPlan() const;
    // The committer makes room for the package before its first file is staged (on the job
    // queue); its end comes to OnLandingPrepared. Reports the failure when it cannot start.
    void StartLandingJob();
    void OnLandingPrepared(const TaskError& error);
    // A landing or commit job ended after an abort that left the outcome to it.
    void EndAbortedJob();
    // The commit on the job queue; its end comes to OnCommitFinished. False when the job could
    // not start (nothing is reported).
    bool StartCommitJob(CommitPlan plan);
    void OnJobFinishedEvent(quorvalib::core::JobFinishedEvent& event);
    void OnCommitFinished(const TaskError& error);
    // Whether the abort must leave this task's database records alone.
    bool KeepsRecords() const;
};

}  // namespace updaterlib
