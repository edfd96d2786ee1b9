#include "updaterlib/PackageFileTask.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>

#include "common/debug/Log.h"
#include "quorvalib/core/AsyncMd5.h"
#include "quorvalib/core/JobFinishedEvent.h"
#include "quorvalib/core/JobRequest.h"
#include "quorvalib/core/ProgressMonitorEvent.h"
#include "quorvalib/files/Afile.h"
#include "quorvalib/files/AfileStream.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "quorvalib/platform/FileInfo.h"
#include "quorvalib/system/AthrMan.h"
#include "updaterlib/JobLink.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageTask.h"
#include "updaterlib/PackageTransaction.h"
#include "updaterlib/PatchJob.h"
#include "updaterlib/CataloguePath.h"
#include "updaterlib/TransactionHost.h"

TOV_DEFINE_LOG_CHANNEL(PackageFileTask);
TOV_DEFINE_LOG_CHANNEL(StatusReports);

namespace updaterlib {

namespace core = quorvalib::core;
namespace files = quorvalib::files;
namespace http = quorvalib::network::http;

namespace {

uint32_t SystemError() { return static_cast<uint32_t>(errno); }

}  // namespace

// Listens to the download manager on the transfer thread and carries copies of this file's
// events to the service thread. Connected only to the manager's notifiers, so the manager's
// Disconnect (which drops every connection of a listener) touches nothing else.
class PackageFileTask::HttpRelay : public core::ListenerBase {
public:
    explicit HttpRelay(PackageFileTask& owner) : owner_(owner) {}

    void OnFinished(http::HttpEvent& event) {
        if (event.taskId != expected_.load()) return;
        core::Emit(owner_.httpEvents_, std::make_unique<http::HttpEvent>(event.taskId, event.Outcome()));
    }
    void OnProgress(http::HttpProgressEvent& event) {
        if (owner_.aborted_.load() || event.taskId != expected_.load()) return;
        core::Emit(owner_.httpProgress_,
                   std::make_unique<http::HttpProgressEvent>(event.taskId, event.received));
    }
    void Expect(uint64_t id) { expected_.store(id); }

private:
    PackageFileTask& owner_;
    std::atomic<uint64_t> expected_{kNoRequest};
};

// The check of the local file, holding the link: its progress notifier and its end reach a
// thread and a notifier that live as long as the job.
class PackageFileTask::DigestJob : public core::IJob {
public:
    DigestJob(std::shared_ptr<Link> link, const Astring& path)
        : link_(std::move(link)), md5_(path, link_->ServiceThread()) {}

    bool Run() override {
        if (link_->Stopped()) md5_.Cancel();
        return md5_.Run();
    }
    bool Cancel() override { return md5_.Cancel(); }
    bool IsCancelled() const override { return md5_.IsCancelled(); }
    uint32_t Kind() const override { return core::AsyncMd5::kKind; }
    core::AsyncMd5& Md5() { return md5_; }

private:
    const std::shared_ptr<Link> link_;  // first: outlives the digest's notifier
    core::AsyncMd5 md5_;
};

PackageFileTask::PackageFileTask(PackageTask& task, PackageFile file)
    : task_(task),
      file_(std::move(file)),
      httpEvents_(&task.Transaction().Host().ServiceThread()),
      httpProgress_(&task.Transaction().Host().ServiceThread()),
      relay_(std::make_unique<HttpRelay>(*this)),
      link_(std::make_shared<Link>(*this, task.Transaction().Host().ServiceThread())) {
    core::Connect(*this, httpEvents_, &PackageFileTask::OnHttpEvent);
    core::Connect(*this, httpProgress_, &PackageFileTask::OnHttpProgress);
}

void PackageFileTask::StopJobs() {
    // A patch being applied stops at its next segment instead of being waited for whole.
    if (patchCancel_) patchCancel_->store(true);
    link_->Release();
}

PackageFileTask::~PackageFileTask() {
    StopJobs();
    const uint64_t running = requestId_;
    DisconnectRelay();
    // Nobody would read the rest of that download.
    if (running != kNoRequest) {
        if (const auto manager = Host().DownloadManager()) manager->RemoveTask(running);
    }
}

TransactionHost& PackageFileTask::Host() const { return task_.Transaction().Host(); }

bool PackageFileTask::HasSafePaths() const {
    return IsSafeCataloguePath(file_.target_dir, file_.file_path);
}

Astring PackageFileTask::FinalPath() const {
    Astring path = Host().DataFolder();
    if (!file_.target_dir.empty()) path.AppendPath(file_.target_dir);
    path.AppendPath(file_.file_path);
    return path;
}

Astring PackageFileTask::LocalPath() const {
    Astring path = FinalPath();
    if (file_.mode != kFileInstalled) path += "~";
    return path;
}

uint64_t PackageFileTask::LocalFileSize() const {
    if (!HasSafePaths()) return 0;
    const auto attributes = quorvalib::platform::GetFileAttributes(LocalPath().str());
    return attributes && !attributes->directory ? attributes->size : 0;
}

PackageFileTask::JobContext PackageFileTask::MakeJobContext() const {
    return {file_, task_.GetPackage().status, FinalPath(), LocalPath()};
}

void PackageFileTask::ResetForStart() {
    std::lock_guard guard(lock_);
    retries_ = 0;
    aborted_.store(false);
}

bool PackageFileTask::RefuseUnsafe() {
    // Set by the transaction's factory (a file another package owns), or found here.
    std::string problem = task_.RefusalReason();
    if (problem.empty()) problem = CataloguePathProblem(file_.target_dir, file_.file_path);
    if (problem.empty()) return false;
    // A catalogue path that leaves the data folder or names the client's own files is never
    // followed.
    TOV_LOG_ERROR(PackageFileTask, "Refusing file '%s' in folder '%s': %s.", file_.file_path,
                  file_.target_dir, problem);
    task_.SetRefusalReason(problem);
    ReportError(TaskError::Make(TaskError::kInconsistent, 0), false);
    return true;
}

// ---- reporting --------------------------------------------------------------------------

void PackageFileTask::ReportError(const TaskError& error, bool retryable) {
    lastError_ = error;
    if (retryable) {
        ++retries_;
        if (retries_ == 1) {
            task_.OnFileFinished(*this, PackageTask::kRetry, error);
            return;
        }
    }
    FailPackage(error);
}

void PackageFileTask::FailPackage(const TaskError& error) {
    task_.SetStage(PackageTask::kStageFailed);
    task_.SetLastError(error);
    task_.Transaction().OnPackageTaskDone(task_, PackageTask::kFailed, error);
}

void PackageFileTask::ReportDone() {
    lastError_ = {};
    task_.OnFileFinished(*this, PackageTask::kDone, {});
}

void PackageFileTask::SendProgress(uint32_t kind, uint64_t done) {
    ProgressEvent progress(kind, done, 0, 0, 0, Astring(file_.file_path));
    task_.OnFileProgress(progress);
}

int PackageFileTask::WriteFileMode(int32_t mode) {
    const std::shared_ptr<PackageDatabase> database = Host().Database();
    // SetFileMode takes no lock of its own; job threads write modes too.
    std::lock_guard guard(database->Lock());
    const int result = database->SetFileMode(file_.id, mode);
    if (result == PackageDatabase::kOk) file_.mode = mode;
    return result;
}

bool PackageFileTask::SetFileMode(int32_t mode) {
    const int result = WriteFileMode(mode);
    if (result == PackageDatabase::kOk) return true;
    ReportError(TaskError::Make(TaskError::kDatabase, static_cast<uint32_t>(result)), false);
    return false;
}

// ---- download ---------------------------------------------------------------------------

bool PackageFileTask::MakeDownloadFolder() const {
    const Astring dataFolder = Host().DataFolder();
    if (!files::IsDirectory(dataFolder)) {
        errno = ENOENT;
        return false;
    }
    Astring folder = dataFolder;
    std::string_view rest = file_.target_dir;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("/\\");
        const std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (part.empty()) continue;
        folder.AppendPath(part);
        if (!files::MakeDirectory(folder)) return false;
    }
    return true;
}

uint64_t PackageFileTask::ResumableBytes() const {
    // Only bytes of a download that was under way (mode 2) are worth continuing: any other
    // "~" file is left over from something else.
    if (!resumeAllowed_ || file_.mode != kFileDownloading) return 0;
    const auto attributes = quorvalib::platform::GetFileAttributes(LocalPath().str());
    return attributes && !attributes->directory ? attributes->size : 0;
}

bool PackageFileTask::RefuseWithoutChecksum() {
    if (HasWholeChecksum()) return false;
    // Nothing could tell a damaged download from a good one: the file is never installed.
    TOV_LOG_ERROR(PackageFileTask, "Refusing file '%s' in folder '%s': the catalogue gives it "
                  "no whole checksum (32 hexadecimal digits).", file_.file_path, file_.target_dir);
    ReportError(TaskError::Make(TaskError::kInconsistent, 0), false);
    return true;
}

bool PackageFileTask::StartDownload() {
    downloadedBytes_ = 0;
    if (RefuseUnsafe() || RefuseWithoutChecksum()) return false;
    if (file_.source_path.empty()) {
        // Nothing would ever report this file: fail its package.
        TOV_LOG_ERROR(PackageFileTask, "File %s has no download address.", file_.file_path);
        ReportError(TaskError::Make(TaskError::kInconsistent, 0), false);
        return false;
    }
    // The state says "downloading" only once a request is under way: a start that fails
    // leaves the file to be downloaded again by the retry.
    state_ = kNeedsDownload;
    if (!MakeDownloadFolder()) {
        ReportError(TaskError::Make(TaskError::kSystem, SystemError()), true);
        return false;
    }
    const bool patching = ChoosePatchOnce();
    const uint64_t kept = patching ? ResumablePatchBytes() : ResumableBytes();
    if (patching && kept == patch_->size) {
        // A run stopped while the patch was applied: the whole patch is here already.
        state_ = kDownloading;
        downloadedBytes_ = kept;
        return StartPatchJob();
    }
    const Astring path = DownloadPath();
    auto output = std::make_shared<Afile>();
    const bool opened = kept > 0 ? output->OpenReadWrite(path) : output->Create(path);
    if (!opened || (kept > 0 && output->Seek(0, Afile::kSeekEnd) != kept)) {
        ReportError(TaskError::Make(TaskError::kSystem,
                                    static_cast<uint32_t>(output->PlatformError())),
                    true);
        return false;
    }
    const std::shared_ptr<http::HttpDownloadManager> manager = Host().DownloadManager();
    std::unique_ptr<http::HttpRequest> request =
        manager ? manager->CreateRequest(std::make_shared<AfileStream>(
                      AfileDevice(output), http::kDownloadStreamBuffer))
                : nullptr;
    output.reset();
    if (!request) {
        TOV_LOG_ERROR(PackageFileTask, "No download request for file %s.", file_.file_path);
        ReportError(TaskError::Make(TaskError::kInconsistent, 0), false);
        return false;
    }
    // A download that goes on after a cut asks the address that answered last (after its
    // redirects) for the rest.
    request->SetUrl(kept > 0 && !resumeUrl_.empty() ? resumeUrl_
                    : patching                      ? patch_->url
                                                    : file_.source_path);
    request->SetGet(true);
    request->SetRangeStart(kept);
    // No file of a package is larger than the whole package the catalogue declared, and no
    // patch larger than the catalogue says.
    request->SetBodyLimit(patching ? patch_->size : task_.GetPackage().size);
    if (kept > 0) {
        TOV_LOG_INFO(StatusReports, "Resuming download of %s %s at byte %llu",
                     patching ? "the patch of file" : "file", file_.file_path,
                     static_cast<unsigned long long>(kept));
    }
    if (!SetFileMode(kFileDownloading)) return false;
    state_ = kDownloading;
    rangeStart_ = kept;
    downloadedBytes_ = kept;
    relay_->Expect(request->Id());
    if (!relayConnected_) {
        manager->ConnectFinished(*relay_, &HttpRelay::OnFinished);
        manager->ConnectProgress(*relay_, &HttpRelay::OnProgress);
        relayConnected_ = true;
    }
    requestId_ = request->Id();
    manager->Submit(std::move(request));
    return true;
}

bool PackageFileTask::CutLocalFile(uint64_t size) const {
    Afile file;
    if (!file.OpenReadWrite(DownloadPath())) return false;
    if (file.Size() <= size) return true;
    return file.Seek(static_cast<int64_t>(size), Afile::kSeekBegin) == size && file.Truncate();
}

bool PackageFileTask::DeleteLocalFile() const {
    const Astring local = DownloadPath();
    return !files::FileExists(local) || files::DeleteFile(local);
}

void PackageFileTask::DisconnectRelay() {
    relay_->Expect(kNoRequest);
    if (!relayConnected_) return;
    // Under the manager's listener lock: once this returns no handler runs on the relay.
    if (const auto manager = Host().DownloadManager()) manager->Disconnect(*relay_);
    relayConnected_ = false;
}

void PackageFileTask::OnHttpProgress(http::HttpProgressEvent& event) {
    if (event.taskId != requestId_ || aborted_.load()) return;
    downloadedBytes_ = event.received;
    SendProgress(ProgressEvent::kDownloading, downloadedBytes_);
}

void PackageFileTask::OnHttpEvent(http::HttpEvent& event) {
    if (event.taskId != requestId_) return;
    requestId_ = kNoRequest;
    DisconnectRelay();
    {
        std::unique_lock guard(lock_);
        if (aborted_.load()) {
            guard.unlock();
            AbortOutcome();
            return;
        }
    }
    const http::HttpOutcome& outcome = event.Outcome();
    const int32_t code = outcome.code;
    // A server's misdeed is said in its own words; the steps below stay as for a plain cut.
    const TaskError faultError =
        TaskError::Make(TaskError::kServerFault, static_cast<uint32_t>(outcome.fault));
    const bool fault = outcome.fault != http::HttpOutcome::Fault::kNone;
    const TaskError httpError =
        fault ? faultError : TaskError::Make(TaskError::kHttp, static_cast<uint32_t>(code));
    state_ = kNeedsDownload;
    resumeUrl_ = outcome.finalUrl;
    if (!outcome.statusReceived && (code == http::HttpOutcome::kNotWebAddress ||
                                    code == http::HttpOutcome::kNotInFolder ||
                                    code == http::HttpOutcome::kTooManyRedirects)) {
        // Asking again gives the same answer: the package fails with its reason.
        TOV_LOG_ERROR(StatusReports, "Download of file %s from '%s' refused (code %d)",
                      file_.file_path, file_.source_path, code);
        DownloadFailed(TaskError::Make(TaskError::kNoAnswer, static_cast<uint32_t>(code)), false);
        return;
    }
    if (outcome.fault == http::HttpOutcome::Fault::kTooLarge) {
        // More than the package's declared size: nothing of it is kept, nothing retried.
        TOV_LOG_ERROR(StatusReports, "Download of file %s went past the package's size of %llu "
                      "bytes", file_.file_path,
                      static_cast<unsigned long long>(task_.GetPackage().size));
        if (!DeleteLocalFile()) {
            DownloadFailed(TaskError::Make(TaskError::kSystem, SystemError()), false);
            return;
        }
        DownloadFailed(faultError, false);
        return;
    }
    if (!outcome.statusReceived) {
        // No server answered (connection, name, reset before the status, empty reply): a
        // network failure whatever the number, retried; what arrived before stays.
        TOV_LOG_WARNING(StatusReports, "Download of file %s got no answer from the server "
                        "(code %d)", file_.file_path, code);
        DownloadFailed(fault ? faultError
                             : TaskError::Make(TaskError::kNoAnswer, static_cast<uint32_t>(code)),
                       true);
        return;
    }
    if (code >= 200 && code <= 299) {
        if (code == 206 && outcome.bodyStart != rangeStart_) {
            TOV_LOG_WARNING(StatusReports, "Download of file %s was answered from byte %llu "
                            "instead of %llu", file_.file_path,
                            static_cast<unsigned long long>(outcome.bodyStart),
                            static_cast<unsigned long long>(rangeStart_));
            if (!DeleteLocalFile()) {
                DownloadFailed(TaskError::Make(TaskError::kSystem, SystemError()), false);
                return;
            }
            DownloadFailed(httpError, true);
            return;
        }
        // A 200 was written from byte 0: what an earlier attempt left beyond it is not its.
        if (!CutLocalFile(outcome.bodyStart + outcome.bodyBytes)) {
            DownloadFailed(TaskError::Make(TaskError::kSystem, SystemError()), false);
            return;
        }
        if (!outcome.bodyComplete) {
            TOV_LOG_WARNING(StatusReports, "Download of file %s was cut at byte %llu after "
                            "code %d; the retry goes on from there", file_.file_path,
                            static_cast<unsigned long long>(outcome.bodyStart + outcome.bodyBytes),
                            code);
            DownloadFailed(httpError, true);
            return;
        }
        if (patch_) {
            TOV_LOG_INFO(StatusReports, "Patch of file %s downloaded with code %d",
                         file_.file_path, code);
            StartPatchJob();
            return;
        }
        state_ = kDownloaded;
        TOV_LOG_INFO(StatusReports, "File %s successfully downloaded with code %d",
                     file_.file_path, code);
        if (!SetFileMode(kFileDownloaded)) return;
        ReportDone();
        return;
    }
    if (code >= 500 && code <= 599) {
        DownloadFailed(httpError, false);
        return;
    }
    if (code == 416) {
        // The partial file is what the server refused to continue: start from nothing.
        if (!DeleteLocalFile()) {
            DownloadFailed(TaskError::Make(TaskError::kSystem, SystemError()), false);
            return;
        }
    }
    DownloadFailed(httpError, true);
}

void PackageFileTask::DownloadFailed(const TaskError& error, bool retryable) {
    if (PatchFailureHandled(error, retryable)) return;
    ReportError(error, retryable);
}

// ---- check ------------------------------------------------------------------------------

bool PackageFileTask::StartCheck() {
    if (RefuseUnsafe() || RefuseWithoutChecksum()) return false;
    auto job = std::make_unique<DigestJob>(link_, LocalPath());
    DigestJob* raw = job.get();
    core::Connect(*link_, raw->Md5().Progress().Progress(), &Link::OnMd5Progress);
    // A refused job is gone at once: its notifier drops the link's connection with it.
    if (!link_->Start(std::move(job))) {
        ReportError(TaskError::Make(TaskError::kIncomplete, TaskError::kCodeCheck), true);
        return false;
    }
    state_ = kChecking;
    checkJob_ = raw;
    return true;
}

// The patch's application, a job like the check: it holds the link, and its progress and end
// reach the service thread through it (PackageFilePatching.cpp for the rest of the patch path).
bool PackageFileTask::StartPatchJob() {
    PatchJob::Work work;
    work.patchPath = PatchPath().str();
    work.patchMd5 = patch_->md5;
    work.outputPath = LocalPath().str();
    std::copy(file_.md5.begin(), file_.md5.end(), work.expected.begin());
    auto open = [link = link_, context = MakeJobContext(),
                 spool = SpoolPath().str()](const std::atomic<bool>& cancel) {
        std::unique_ptr<PatchSource> source;
        link->Call([&](PackageFileTask& task) {
            source = task.OpenInstalledFile(context, spool, cancel);
            return TaskError{};
        });
        return source;
    };
    auto job = std::make_unique<PatchJob>(link_, link_->ServiceThread(), std::move(work),
                                          std::move(open));
    PatchJob* raw = job.get();
    core::Connect(*link_, raw->Progress().Progress(), &Link::OnMd5Progress);
    const std::shared_ptr<std::atomic<bool>> cancel = raw->CancelFlag();
    auto request = std::make_unique<core::JobRequest>();
    request->job = std::move(job);
    request->finished = &link_->Finished();
    AthrMan* pool = AthrMan::Global();
    if (!pool || !pool->StartJob(request)) {
        request.reset();
        return FallBackToWholeFile("the patch could not be applied (no job thread)");
    }
    patchCancel_ = cancel;
    state_ = kPatching;
    checkedBytes_ = 0;
    return true;
}

void PackageFileTask::OnMd5Progress(core::ProgressMonitorEvent& event) {
    checkedBytes_ = event.done;
    SendProgress(ProgressEvent::kChecking, checkedBytes_);
}

void PackageFileTask::OnJobFinishedEvent(core::JobFinishedEvent& event) {
    std::unique_ptr<core::IJob> job = std::move(event.job);
    if (!job) return;
    switch (job->Kind()) {
    case core::AsyncMd5::kKind:
        OnMd5JobFinished(std::unique_ptr<DigestJob>(static_cast<DigestJob*>(job.release())));
        return;
    case PatchJob::kKind:
        OnPatchJobFinished(std::unique_ptr<PatchJob>(static_cast<PatchJob*>(job.release())),
                           event.aborted);
        return;
    case kInstallJobKind:
    case kRemovalJobKind: {
        const bool install = job->Kind() == kInstallJobKind;
        OnTaskJobFinished(std::unique_ptr<TaskJob>(static_cast<TaskJob*>(job.release())), install,
                          event.aborted);
        return;
    }
    default:
        TOV_LOG_ERROR(PackageFileTask, "Handling unknown job.");
        ReportError(TaskError::Make(TaskError::kInconsistent, 0), false);
        return;
    }
}

void PackageFileTask::OnMd5JobFinished(std::unique_ptr<DigestJob> finished) {
    checkJob_ = nullptr;
    core::AsyncMd5* job = &finished->Md5();
    {
        std::unique_lock guard(lock_);
        if (aborted_.load()) {
            guard.unlock();
            AbortOutcome();
            return;
        }
    }
    if (job->Error() != 0 || !job->HasDigest()) {
        TOV_LOG_ERROR(PackageFileTask, "MD5Sum of %s failed with error: %d", file_.file_path,
                      job->Error());
        ++retries_;
        lastError_ = TaskError::Make(TaskError::kSystem, static_cast<uint32_t>(job->Error()));
        state_ = kNeedsDownload;
        if (retries_ < 2) {
            task_.OnFileFinished(*this, PackageTask::kRetry, lastError_);
        } else {
            FailPackage(lastError_);
        }
        return;
    }
    const Astring hex = job->HexDigest();
    std::vector<uint8_t> digest;
    Md5TextToBytes(hex.str(), digest);
    // Whole digests compared whole: a short or empty one never matches.
    const bool match = HasWholeChecksum() && digest == file_.md5;
    if (!match) {
        TOV_LOG_WARNING(StatusReports,
                        "Failed MD5 check of file %s: downloaded file has %s, should have %s",
                        file_.file_path, hex, Md5BytesToText(file_.md5));
        OnMd5Failed();
        return;
    }
    TOV_LOG_INFO(StatusReports, "MD5 check of file %s finished successfully", file_.file_path);
    state_ = kChecked;
    checkedBytes_ = LocalFileSize();
    SendProgress(ProgressEvent::kChecking, checkedBytes_);
    if (!SetFileMode(kFileChecked)) return;
    ReportDone();
}

void PackageFileTask::OnMd5Failed() {
    state_ = kNeedsDownload;
    resumeAllowed_ = false;  // the bytes kept may be what is wrong: the retry takes all
    task_.SetAction(PackageTask::kActionDownload);  // the retry downloads the file again
    const Astring local = LocalPath();
    if (files::FileExists(local)) {
        if (!files::DeleteFile(local)) {
            const uint32_t error = SystemError();
            TOV_LOG_ERROR(PackageFileTask, "Failed to delete file %s", file_.file_path);
            ReportError(TaskError::Make(TaskError::kSystem, error), false);
            return;
        }
        TOV_LOG_INFO(PackageFileTask, "Deleted file %s because invalid checksum", file_.file_path);
        if (!SetFileMode(kFileNotDownloaded)) return;
        ReportError(TaskError::Make(TaskError::kIncomplete, TaskError::kCodeCheck), true);
        return;
    }
    TOV_LOG_ERROR(PackageFileTask, "Integrity check failed, file %s does not exist.", local);
    if (!SetFileMode(kFileNotDownloaded)) return;
    ++retries_;
    lastError_ = TaskError::Make(TaskError::kInconsistent, 0);
    if (retries_ > 1) {
        FailPackage(lastError_);
    } else {
        task_.OnFileFinished(*this, PackageTask::kRetry, lastError_);
    }
}

// ---- install and removal ----------------------------------------------------------------

bool PackageFileTask::StartTaskJob(std::unique_ptr<TaskJob> job) {
    TaskJob* raw = job.get();
    if (!link_->Start(std::move(job))) return false;
    runningJob_ = raw;
    return true;
}

bool PackageFileTask::StartInstall() {
    if (RefuseUnsafe()) return false;
    const std::shared_ptr<PackageDatabase> database = Host().Database();
    auto job = std::make_unique<TaskJob>(
        kInstallJobKind, [link = link_, context = MakeJobContext(), database]() -> TaskError {
            bool staged = false;
            const TaskError error = link->Call([&](PackageFileTask& task) {
                staged = task.LandsAtomically();
                return task.InstallImpl(context);
            });
            if (error.IsError()) return error;
            // A staged file is recorded by its package's commit.
            if (!staged && database->MarkFileInstalled(context.file.id) != PackageDatabase::kOk) {
                return TaskError::Make(TaskError::kDatabase, 0);
            }
            return {};
        });
    installJob_.reset();
    if (!StartTaskJob(std::move(job))) {
        ReportError(TaskError::Make(TaskError::kIncomplete, TaskError::kCodeInstallJob), true);
        return false;
    }
    state_ = kInstalling;
    return true;
}

bool PackageFileTask::StartRemoval() {
    // Nothing on disk: done without touching it, whatever the path says. So a package whose
    // unsafe paths failed it can still be removed and never blocks the others.
    if (file_.mode <= kFileNotDownloaded) {
        state_ = kDone;
        ReportDone();
        return true;
    }
    if (RefuseUnsafe()) return false;
    const std::shared_ptr<PackageDatabase> database = Host().Database();
    std::string owner;
    database->FindOtherOwner(task_.GetPackage().name, file_.target_dir, file_.file_path, owner);
    if (!owner.empty()) return KeepSharedFile(owner);
    auto job = std::make_unique<TaskJob>(
        kRemovalJobKind, [link = link_, context = MakeJobContext(), database]() -> TaskError {
            bool setAside = false;
            const TaskError error = link->Call([&](PackageFileTask& task) {
                setAside = task.LandsAtomically();
                return task.RemoveImpl(context);
            });
            if (error.IsError()) return error;
            // A file set aside stays recorded until its package's commit.
            if (!setAside && database->ResetFileMode(context.file.id) != PackageDatabase::kOk) {
                return TaskError::Make(TaskError::kDatabase, 0);
            }
            return {};
        });
    removalJob_.reset();
    if (!StartTaskJob(std::move(job))) {
        ReportError(TaskError::Make(TaskError::kIncomplete, TaskError::kCodeRemovalJob), true);
        return false;
    }
    state_ = kRemoving;
    return true;
}

bool PackageFileTask::KeepSharedFile(const std::string& owner) {
    // Another installed package records this file: the removal leaves it where it is.
    TOV_LOG_WARNING(StatusReports, "File %s stays: the installed package %s records it too",
                    file_.file_path, owner);
    if (!LandsAtomically() && !SetFileMode(kFileNotDownloaded)) return false;
    state_ = kDone;
    ReportDone();
    return true;
}

void PackageFileTask::OnTaskJobFinished(std::unique_ptr<TaskJob> job, bool install,
                                        bool jobAborted) {
    runningJob_ = nullptr;
    const TaskError result = job->Result();
    if (install) {
        installJob_ = std::move(job);
    } else {
        removalJob_ = std::move(job);
    }
    if (install && task_.GetPackage().operation == kOperationInstall) {
        std::unique_lock guard(lock_);
        if (aborted_.load()) {
            // The job may have recorded the file after the abort reverted it: revert again.
            guard.unlock();
            AbortOutcome();
            return;
        }
    }
    state_ = kDone;
    // A job stopped before its call ran removed nothing.
    if (!install && !jobAborted && result.Succeeded()) file_.mode = kFileNotDownloaded;
    Host().ReportProcessProgress(task_.Transaction());
    if (result.IsError()) {
        ReportError(result, false);
    } else {
        ReportDone();
    }
}

// ---- abort ------------------------------------------------------------------------------

bool PackageFileTask::Abort() {
    std::lock_guard guard(lock_);
    aborted_.store(true);
    AthrMan* pool = AthrMan::Global();
    switch (state_.load()) {
    case kDownloading: {
        const auto manager = Host().DownloadManager();
        const bool removed = manager && manager->RemoveTask(requestId_);
        state_ = kNeedsDownload;
        return removed;
    }
    case kChecking:
        if (pool && checkJob_) pool->CancelJob(checkJob_, core::AsyncMd5::kKind);
        state_ = kDownloaded;
        return true;
    case kPatching:
        if (patchCancel_) patchCancel_->store(true);
        state_ = kNeedsDownload;
        return true;
    case kInstalling:
        if (pool && runningJob_) pool->CancelJob(runningJob_, kInstallJobKind);
        state_ = kChecked;
        return true;
    case kRemoving:
        if (pool && runningJob_) pool->CancelJob(runningJob_, kRemovalJobKind);
        state_ = kNeedsDownload;
        return true;
    default:
        if (task_.GetPackage().operation == kOperationInstall) _UndoInstall();
        return true;
    }
}

void PackageFileTask::AbortOutcome() {
    std::lock_guard guard(lock_);
    _UndoInstall();
    lastError_ = TaskError::Cancelled();
    FailPackage(lastError_);
}

bool PackageFileTask::_UndoInstall() {
    if (WriteFileMode(kFileNotDownloaded) != PackageDatabase::kOk) {
        TOV_LOG_ERROR(PackageFileTask, "Failed to revert changes in database for canceled file "
                      "'%s'.", LocalPath());
        return false;
    }
    // The copy's mode is 1 now, so this names the "~" copy, never an installed file.
    const Astring local = LocalPath();
    if (HasSafePaths() && files::FileExists(local) && !files::DeleteFile(local)) {
        TOV_LOG_ERROR(PackageFileTask, "Failed to delete canceled file '%s'.", local);
        return false;
    }
    const Astring patch = PatchPath();
    if (HasSafePaths() && !patch.empty() && files::FileExists(patch) &&
        !files::DeleteFile(patch)) {
        TOV_LOG_ERROR(PackageFileTask, "Failed to delete canceled file '%s'.", patch);
        return false;
    }
    return true;
}

}  // namespace updaterlib
