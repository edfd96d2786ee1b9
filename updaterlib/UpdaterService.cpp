/*
 * Runs the updater's operations (catalogue synchronization, package preparation, processing, and
 * installation where download and landing overlap) on the service's own thread, driven by commands
 * that the public methods emit after checking and changing the state under lock_. Each public
 * entry point refuses with a task-done event unless the state is idle, clears the cancel flag,
 * sets the new state and emits a command. The matching On handler builds a transaction through the
 * factory, and that transaction's status event ends the work through _EndPreparation or
 * _EndProcessing, which return to idle and emit the package outcomes. Synchronization instead ends
 * in OnSynchronizationDone, optionally after a tidy step. Calls into the download manager are kept
 * outside lock_, because the manager's listener lock is taken before this service's lock.
 */
#include "updaterlib/UpdaterService.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/debug/Log.h"
#include "quorvalib/eventloop/AsyncCallLoopSource.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/localization/LocalizationConfig.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "updaterlib/PackageFileTask.h"
#include "updaterlib/PackageTask.h"
#include "updaterlib/PackageTransaction.h"
#include "updaterlib/PackageTransactionFactory.h"
#include "updaterlib/SynchronizationService.h"
#include "updaterlib/TransactionStatusEvent.h"

// Channel used by every TOV_LOG_* call below.
TOV_DEFINE_LOG_CHANNEL(UpdaterService);

namespace updaterlib {

using quorvalib::core::Connect;
using quorvalib::core::Emit;

namespace {

// Returns a copy of folder with name appended as a path component; the constructor uses it for the
// "updates" folder under the data folder and "updates.xml" inside that.
Astring Joined(const Astring& folder, const char* name) {
    Astring path = folder;
    path.AppendPath(name);
    return path;
}

}  // namespace

// A kDone result gives kResultDone whatever the error holds; otherwise the error category alone
// decides. For example, an HTTP 404 (kHttp) and a missing answer (kNoAnswer) both give
// kResultDownloadFailed, and any category not listed gives kResultUnknownFailure.
int32_t UpdaterService::ResultCodeOf(const TransactionStatusEvent& status) {
    if (status.result == TransactionStatusEvent::kDone) {
        return kResultDone;
    }
    switch (status.error.category) {
        case TaskError::kCancelled:
            TOV_LOG_INFO(UpdaterService, "Transaction canceled by user.");
            return kResultCancelled;
        case TaskError::kHttp:
        case TaskError::kNoAnswer:
        case TaskError::kServerFault:
            return kResultDownloadFailed;
        case TaskError::kIncomplete:
            return kResultCheckFailed;
        case TaskError::kSystem:
            return kResultIoFailed;
        case TaskError::kDatabase:
            return kResultInternalError;
        default:
            return kResultUnknownFailure;
    }
}

namespace {

// The path of the first file the task has not finished; empty without a task.
Astring FirstUnfinishedFile(const PackageTask* task) {
    if (task == nullptr) {
        return {};
    }
    // File tasks are scanned in stored order, so the earliest one not in kDone is reported; a task
    // whose files are all done also yields an empty path.
    for (const auto& file : task->FileTasks()) {
        if (file->State() != PackageFileTask::kDone) {
            return Astring(file->File().file_path);
        }
    }
    return {};
}

}  // namespace

// cacheFolder_ is built from dataFolder_ and cacheFile_ from cacheFolder_, so those members must
// stay declared in that order in the class, since initializers run in declaration order.
UpdaterService::UpdaterService(
    Astring dataFolder, std::string platform,
    std::shared_ptr<quorvalib::network::http::HttpDownloadManager> manager,
    const quorvalib::localization::LocalizationConfig* localization,
    std::string installerPlatform, std::string installerVersion)
    : dataFolder_(std::move(dataFolder)),
      platform_(std::move(platform)),
      installerPlatform_(std::move(installerPlatform)),
      installerVersion_(std::move(installerVersion)),
      cacheFolder_(Joined(dataFolder_, "updates")),
      cacheFile_(Joined(cacheFolder_, "updates.xml")),
      manager_(std::move(manager)),
      localization_(localization),
      synchronizationCommand_(this),
      prepareCommand_(this),
      processCommand_(this),
      installCommand_(this),
      transactionCommand_(this),
      tidyCommand_(this),
      factory_(std::make_shared<PackageTransactionFactory>()) {
    // Delivered on this service's thread, which does not run yet.
    Connect(*this, synchronizationCommand_, &UpdaterService::OnStartSynchronization);
    Connect(*this, prepareCommand_, &UpdaterService::OnPreparePackages);
    Connect(*this, processCommand_, &UpdaterService::OnStartProcessPackages);
    Connect(*this, installCommand_, &UpdaterService::OnInstallPackages);
    Connect(*this, transactionCommand_, &UpdaterService::OnTransactionCommand);
    Connect(*this, tidyCommand_, &UpdaterService::OnTidyAfterSynchronization);
}

// If ExitInstance ran, both members are already empty and these resets do nothing; the transaction
// still goes before the synchronization.
UpdaterService::~UpdaterService() {
    // The transaction's tasks may still be connected to the download manager.
    transaction_.reset();
    synchronization_.reset();
}

// Replaces the factory behind every later CreateTransaction, TidiesAfterSynchronization,
// TidyAfterSynchronization, Target and RoomKeptForLanding call.
void UpdaterService::SetTransactionFactory(std::shared_ptr<PackageTransactionFactory> factory) {
    factory_ = std::move(factory);
}

// The database is opened by _Initialize on the service thread. The return value only tells whether
// the base setup and the post succeeded; a database failure shows later as kStateFailed.
bool UpdaterService::InitInstance() {
    if (!Athr::InitInstance()) {
        return false;
    }
    return quorvalib::eventloop::PostCall(CallSource(), [this] { _Initialize(); });
}

int UpdaterService::ExitInstance() {
    // The transaction's file tasks and the synchronization are connected to the download
    // manager, whose transfer threads reach this service through them. They go here, on the
    // thread that owns them, before anyone can start destroying the service.
    transaction_.reset();
    // Moved out under the lock, so anyone reading synchronization_ under lock_ from now on sees it
    // empty.
    std::shared_ptr<SynchronizationService> synchronization;
    {
        std::lock_guard guard(lock_);
        synchronization = std::move(synchronization_);
    }
    // Outside the lock: its disconnection waits for the manager's listener lock, whose holders
    // take this service's lock.
    synchronization.reset();
    return Athr::ExitInstance();
}

// Init runs before lock_ is taken. On failure the state jumps to kStateFailed through exchange,
// without the database write of _SetState. On success an empty platform is filled from the
// database before the service goes idle.
void UpdaterService::_Initialize() {
    const int result = database_->Init(dataFolder_.str(), localization_);
    std::lock_guard guard(lock_);
    if (result != PackageDatabase::kOk) {
        TOV_LOG_ERROR(UpdaterService, "Failed to initialize package database on service start.");
        const int32_t old = state_.exchange(kStateFailed);
        _Emit(stateChangedNotifier_, std::make_unique<StateChangedEvent>(kStateFailed, old));
        return;
    }
    if (platform_.empty()) {
        database_->GetPlatform(platform_);
    }
    _SetState(kStateIdle);
}

// The state is written to the database first, and a failed write turns the requested state into
// kStateFailed; asking for kStateIdle with a failing database emits (kStateFailed, old). Every
// caller already holds lock_ and _Emit locks it again, so lock_ has to be recursive.
void UpdaterService::_SetState(int32_t state) {
    const int32_t old = state_.load();
    const int result = database_->SetUpdaterState(state);
    const int32_t now = result == PackageDatabase::kOk ? state : kStateFailed;
    state_.store(now, std::memory_order_release);
    _Emit(stateChangedNotifier_, std::make_unique<StateChangedEvent>(now, old));
}

// Emitting under lock_ serializes delivery with Disconnect, which takes the same lock.
void UpdaterService::_Emit(quorvalib::core::Notifier& notifier,
                           std::unique_ptr<quorvalib::core::Event> event) {
    std::lock_guard guard(lock_);
    Emit(notifier, std::move(event));
}

// The answer to a command given in a state that does not allow it: a task-done event of the
// command's kind with kResultUnknownFailure and no message.
void UpdaterService::_Refuse(int32_t kind) {
    _Emit(taskDoneNotifier_, std::make_unique<TaskDoneEvent>(kind, kResultUnknownFailure, ""));
}

// Takes the emission lock, so a listener is never detached in the middle of a delivery.
void UpdaterService::Disconnect(quorvalib::core::ListenerBase& listener) {
    std::lock_guard guard(lock_);
    quorvalib::core::DisconnectAllDeferred(listener);
}

std::unique_ptr<PackageModel> UpdaterService::CreatePackageModel(int32_t mode, int32_t groupId) {
    return std::make_unique<PackageModel>(mode, *database_, groupId);
}

std::unique_ptr<GroupModel> UpdaterService::CreateGroupModel(int32_t mode, int32_t parentId) {
    return std::make_unique<GroupModel>(mode, *database_, parentId);
}

// Empty when the service was built without a localization config.
std::string UpdaterService::GetLanguageCode() const {
    return localization_ ? localization_->GetLanguageCode() : std::string();
}

// --- Synchronization ------------------------------------------------------------------------

void UpdaterService::StartSynchronization() {
    // The check and every change below happen under one lock, so two concurrent calls cannot both
    // start a run.
    std::lock_guard guard(lock_);
    if (GetState() != kStateIdle) {
        _Refuse(TaskDoneEvent::kSynchronization);
        return;
    }
    // A cancel pressed earlier must not silence this run's progress.
    cancelRequested_ = false;
    synchronizationRunning_ = true;
    // The run number lets OnStartSynchronization tell whether the run it began was cancelled or
    // replaced while Synchronize was making its request.
    ++synchronizationRun_;
    _SetState(kStateSynchronizing);
    Emit(synchronizationCommand_, std::make_unique<SynchronizationParams>());
}

void UpdaterService::OnStartSynchronization(SynchronizationParams&) {
    uint64_t run = 0;
    {
        std::lock_guard guard(lock_);
        if (!synchronizationRunning_) {
            return;  // cancelled before it began
        }
        run = synchronizationRun_;
        // One SynchronizationService is created on the first run and reused by later ones, so the
        // brand, platform and versions it was given are those current at that first run.
        if (!synchronization_) {
            SynchronizationTarget target{brand_, platform_, applicationVersion_,
                                         installerPlatform_, installerVersion_};
            synchronization_ = std::make_shared<SynchronizationService>(
                std::move(target), nullptr, cacheFile_.str(), manager_, this, settings_);
        }
    }
    // Not under the lock: the download manager's ends come with its listener lock held and
    // then take this service's lock.
    synchronization_->Synchronize();
    bool cancelled = false;
    {
        std::lock_guard guard(lock_);
        // Cancelled means the run was ended, or a newer run has begun since this one was read.
        cancelled = !synchronizationRunning_ || synchronizationRun_ != run;
    }
    if (cancelled) {
        // A Cancel came while the request was being made: it may have missed the request.
        synchronization_->Cancel();
    }
}

// Returns the result of UpdateDatabase even when the setters after it fail. Each setter writes
// only a non-empty value; without an application version the database derives one from the
// installed packages.
int UpdaterService::MergeCatalogue(const std::vector<PackageGroup>& groups,
                                   const std::vector<Package>& packages) {
    const int result = database_->UpdateDatabase(groups, packages);
    if (!brand_.empty()) {
        database_->SetBrand(brand_);
    }
    if (!platform_.empty()) {
        database_->SetPlatform(platform_);
    }
    if (!applicationVersion_.empty()) {
        database_->SetVersion(applicationVersion_);
    } else {
        database_->SetApplicationFromInstalled();
    }
    return result;
}

// Also called by Cancel with kResultCancelled, which ends the run at once; the real end of that
// run then arrives here with synchronizationRunning_ false and is dropped. A successful run with
// tidying keeps the synchronizing state and synchronizationRunning_ until
// OnTidyAfterSynchronization finishes.
void UpdaterService::OnSynchronizationDone(int code, const std::string& message) {
    std::lock_guard guard(lock_);
    if (!synchronizationRunning_) {
        return;  // already ended by Cancel: a late end of the same run
    }
    if (code == kResultDone && factory_->TidiesAfterSynchronization()) {
        // On the service's thread, not the transfer's, and outside the lock.
        Emit(tidyCommand_, std::make_unique<VoidParams>());
        return;
    }
    synchronizationRunning_ = false;
    _SetState(kStateIdle);
    _Emit(taskDoneNotifier_,
          std::make_unique<TaskDoneEvent>(TaskDoneEvent::kSynchronization, code, message));
}

// The tidy step itself runs without lock_; only its end is decided under the lock.
void UpdaterService::OnTidyAfterSynchronization(VoidParams&) {
    factory_->TidyAfterSynchronization();
    std::lock_guard guard(lock_);
    if (!synchronizationRunning_) {
        return;  // cancelled meanwhile: the end was told
    }
    synchronizationRunning_ = false;
    _SetState(kStateIdle);
    _Emit(taskDoneNotifier_,
          std::make_unique<TaskDoneEvent>(TaskDoneEvent::kSynchronization, kResultDone,
                                          std::string()));
}

// --- Preparation ----------------------------------------------------------------------------

void UpdaterService::PreparePackages(const std::vector<PackageOrder>& orders) {
    _AcceptOrders(prepareCommand_, TaskDoneEvent::kPreparation, kStatePreparing, orders);
}

// Shared by preparation and installation. The kPreparationRequested progress goes out before the
// state check, so a refused command still sends it, followed by the refusal.
void UpdaterService::_AcceptOrders(quorvalib::core::Notifier& command, int32_t refusedKind,
                                   int32_t state, const std::vector<PackageOrder>& orders) {
    std::lock_guard guard(lock_);
    _Emit(progressNotifier_,
          std::make_unique<ProgressEvent>(ProgressEvent::kPreparationRequested, 0, 0, 0, 0,
                                          Astring()));
    if (GetState() != kStateIdle) {
        _Refuse(refusedKind);
        return;
    }
    // Cleared here rather than on the service thread, so that a Cancel that arrives before
    // the transaction starts still aborts it and keeps its progress quiet.
    cancelRequested_ = false;
    Emit(command, std::make_unique<PreparePackagesParams>(orders));
    _SetState(state);
}

// Drops the previous transaction and outcomes, stores the orders in the database, which returns
// the packages they resolve to, and starts tracking those packages. The third argument of Begin is
// true here for both preparation and installation, and false for processing.
bool UpdaterService::_TakeOrders(const PreparePackagesParams& params,
                                 std::vector<Package>& packages) {
    transaction_.reset();
    outcomes_.Clear();
    if (database_->SetPackageOrders(params.orders, packages) != PackageDatabase::kOk) return false;
    outcomes_.Begin(*database_, packages, true);
    return true;
}

void UpdaterService::OnPreparePackages(PreparePackagesParams& params) {
    std::vector<Package> packages;
    if (!_TakeOrders(params, packages)) {
        _EndPreparation(kResultInternalError);
        return;
    }
    // Uninstalls are always kept and installs only when not yet prepared; any other operation is
    // dropped. Ordering the install of an already prepared package therefore ends at once with
    // kResultDone.
    std::vector<Package> work;
    for (Package& package : packages) {
        if (package.operation == kOperationUninstall ||
            (package.operation == kOperationInstall && package.status != kStatusPrepared)) {
            work.push_back(std::move(package));
        }
    }
    if (work.empty()) {
        _EndPreparation(kResultDone);
        return;
    }
    _StartPreparePackages(work);
}

uint64_t UpdaterService::_FreeSpace() const { return quorvalib::files::FreeSpace(dataFolder_); }

void UpdaterService::_StartPreparePackages(const std::vector<Package>& packages) {
    // Installs add their size and uninstalls subtract it. Installing 300 while removing 500 gives
    // -200 and skips the room check; installing 300 with 250 free ends with kResultNoFreeSpace.
    int64_t netSize = 0;
    for (const Package& package : packages) {
        if (package.operation == kOperationInstall) {
            netSize += static_cast<int64_t>(package.size);
        } else if (package.operation == kOperationUninstall) {
            netSize -= static_cast<int64_t>(package.size);
        }
    }
    if (netSize > 0 && static_cast<uint64_t>(netSize) > _FreeSpace()) {
        _EndPreparation(kResultNoFreeSpace);
        return;
    }
    if (!_StartTransaction(
            factory_->CreateTransaction(*this, PackageTransaction::kPrepare, packages))) {
        TOV_LOG_WARNING(UpdaterService, "StartTransaction failed.");
        _EndPreparation(kResultCancelled);
    }
}

// The transaction counts as current only if its mode matches: kPrepare for a preparation, any
// other mode for processing. A kResultNoFreeSpace code, for example, gives each package without an
// error of its own a kSystem error with ENOSPC.
PackageOutcomes UpdaterService::_Outcomes(bool preparation, int32_t code) const {
    // Packages without an error of their own share the work's: a cancel, or a lack of room
    // found before any download.
    TaskError failure;
    if (code == kResultCancelled) failure = TaskError::Cancelled();
    if (code == kResultNoFreeSpace) failure = TaskError::Make(TaskError::kSystem, ENOSPC);
    const bool current =
        transaction_ && (transaction_->GetMode() == PackageTransaction::kPrepare) == preparation;
    return outcomes_.Finish(*database_, current ? transaction_.get() : nullptr, preparation,
                            code == kResultDone, failure, factory_->Target());
}

// The outcomes are gathered before lock_ is taken. Unlike the end of processing, the message here
// is the text of the code, which the tests see as "cancelled".
void UpdaterService::_EndPreparation(int32_t code) {
    auto done = std::make_unique<TaskDoneEvent>(TaskDoneEvent::kPreparation, code,
                                                UpdaterResultText(code));
    done->outcomes = _Outcomes(true, code);
    std::lock_guard guard(lock_);
    _SetState(kStateIdle);
    _Emit(taskDoneNotifier_, std::move(done));
}

// --- Processing -----------------------------------------------------------------------------

void UpdaterService::ProcessPackages() {
    std::lock_guard guard(lock_);
    const int32_t state = GetState();
    // A second request while processing is ignored without any answer; every other non-idle state
    // is refused.
    if (state == kStateProcessing) {
        return;
    }
    if (state != kStateIdle) {
        _Refuse(TaskDoneEvent::kProcessing);
        return;
    }
    cancelRequested_ = false;
    _SetState(kStateProcessing);
    Emit(processCommand_, std::make_unique<VoidParams>());
}

void UpdaterService::OnStartProcessPackages(VoidParams&) {
    std::vector<Package> ready;
    std::vector<Package> removals;
    std::vector<Package> preparing;
    // Any of the three reads failing ends the processing with kResultProcessListFailed before
    // anything changes.
    if (database_->GetPackagesReadyToInstall(ready) != PackageDatabase::kOk ||
        database_->GetPackagesToUninstall(removals) != PackageDatabase::kOk ||
        database_->GetPreparingPackages(preparing) != PackageDatabase::kOk) {
        _EndProcessing(kResultProcessListFailed);
        return;
    }
    // Downloads that never completed are removed.
    for (const Package& package : preparing) {
        if (database_->SetPackageOrder(package.id, kOperationUninstall) != PackageDatabase::kOk) {
            _EndProcessing(kResultProcessListFailed);
            return;
        }
    }
    // Read again so the list holds these packages with the uninstall order just stored. After a
    // restart, a font left at "2/4" this way ends at "1/1" with its downloaded file removed.
    if (!preparing.empty() &&
        database_->GetPreparingPackages(preparing) != PackageDatabase::kOk) {
        _EndProcessing(kResultProcessListFailed);
        return;
    }
    // Work order: removals first, then the interrupted downloads, then the packages ready to
    // install.
    std::vector<Package> list = std::move(removals);
    list.insert(list.end(), preparing.begin(), preparing.end());
    list.insert(list.end(), ready.begin(), ready.end());
    outcomes_.Begin(*database_, list, false);
    if (list.empty()) {
        _EndProcessing(kResultDone);
        return;
    }
    if (!_StartTransaction(
            factory_->CreateTransaction(*this, PackageTransaction::kProcess, list))) {
        TOV_LOG_WARNING(UpdaterService, "StartTransaction failed.");
        _EndProcessing(kResultCancelled);
    }
}

// --- Installation: download and landing overlap ---------------------------------------------

void UpdaterService::InstallPackages(const std::vector<PackageOrder>& orders) {
    _AcceptOrders(installCommand_, TaskDoneEvent::kProcessing, kStateProcessing, orders);
}

void UpdaterService::OnInstallPackages(PreparePackagesParams& params) {
    std::vector<Package> packages;
    if (!_TakeOrders(params, packages)) {
        _EndProcessing(kResultProcessListFailed);
        return;
    }
    std::vector<Package> work;
    uint64_t largest = 0;
    int64_t netSize = 0;
    // For example, removing 100, installing 400 not yet downloaded and installing 200 already
    // prepared gives netSize 500 and largest 400. Installs of packages already installed are
    // skipped.
    for (Package& package : packages) {
        if (package.operation == kOperationUninstall) {
            netSize -= static_cast<int64_t>(package.size);
        } else if (package.operation == kOperationInstall && package.status != kStatusInstalled) {
            netSize += static_cast<int64_t>(package.size);
            if (package.status != kStatusPrepared) largest = std::max<uint64_t>(largest, package.size);
        } else {
            continue;
        }
        work.push_back(std::move(package));
    }
    if (work.empty()) {
        _EndProcessing(kResultDone);
        return;
    }
    // The working folder holds only what is downloaded and not landed yet, so only a package
    // that does not fit on its own is short of room there. The data folder as the target
    // keeps every package, so there the whole change must fit.
    const uint64_t free = _FreeSpace();
    const bool landsHere = factory_->Target() == OutcomeTarget::kFolder;
    // With 450 free, the example goes on when landing elsewhere, since 400 fits, but ends with
    // kResultNoFreeSpace when the data folder is the target, since 500 is more than 450.
    if (largest > free || (landsHere && netSize > 0 && static_cast<uint64_t>(netSize) > free)) {
        _EndProcessing(kResultNoFreeSpace);
        return;
    }
    std::unique_ptr<PackageTransaction> transaction =
        factory_->CreateTransaction(*this, PackageTransaction::kInstall, work);
    if (transaction && !landsHere) {
        // The download room is the free space minus the room kept for landing, floored at zero;
        // 450 free with 100 kept gives 350.
        const uint64_t kept = factory_->RoomKeptForLanding();
        transaction->SetDownloadRoom(free > kept ? free - kept : 0);
    }
    if (!_StartTransaction(std::move(transaction))) {
        TOV_LOG_WARNING(UpdaterService, "StartTransaction failed.");
        _EndProcessing(kResultCancelled);
    }
}

void UpdaterService::_EndProcessing(int32_t code) {
    // The application version is refreshed from the installed packages when none was set.
    if (applicationVersion_.empty()) {
        database_->SetApplicationFromInstalled();
    }
    auto done = std::make_unique<TaskDoneEvent>(TaskDoneEvent::kProcessing, code, std::string());
    // Read before Clear, which would otherwise drop the outcomes the event must carry.
    done->outcomes = _Outcomes(false, code);
    outcomes_.Clear();
    std::lock_guard guard(lock_);
    _SetState(kStateIdle);
    _Emit(taskDoneNotifier_, std::move(done));
}

// --- Transactions ---------------------------------------------------------------------------

bool UpdaterService::_StartTransaction(std::unique_ptr<PackageTransaction> transaction) {
    // A null transaction makes the caller end the operation as cancelled.
    if (!transaction) {
        return false;
    }
    transaction_ = std::move(transaction);
    // Connected before Start, so a status the transaction sends from Start is not missed.
    Connect(*this, transaction_->StatusNotifier(), &UpdaterService::OnTransactionStatus);
    if (transaction_->Start()) {
        return true;
    }
    // A transaction that ended at once has its status event on the way; that event ends the
    // operation, so it must not be ended twice.
    return transaction_->Finished();
}

void UpdaterService::OnTransactionCommand(PrepareCommandEvent& command) {
    // Does nothing when no transaction exists yet.
    if (command.command == PrepareCommandEvent::kAbort && transaction_) {
        transaction_->Abort();
    }
}

void UpdaterService::OnTransactionStatus(TransactionStatusEvent& status) {
    // Status from any transaction other than the current one, such as one replaced by _TakeOrders,
    // is ignored.
    if (status.transaction != transaction_.get()) {
        return;
    }
    TOV_LOG_INFO(UpdaterService, "Updater transaction result: %d", status.result);
    const int32_t code = ResultCodeOf(status);
    // Cleared so that progress reports for a later transaction can be queued again.
    progressQueued_ = false;
    // kPrepare ends a preparation; processing and installation both end through _EndProcessing.
    if (transaction_->GetMode() == PackageTransaction::kPrepare) {
        _EndPreparation(code);
    } else {
        _EndProcessing(code);
    }
}

// --- Cancel and progress --------------------------------------------------------------------

void UpdaterService::Cancel() {
    std::shared_ptr<SynchronizationService> synchronization;
    {
        std::lock_guard guard(lock_);
        // During synchronization the service is marked cancelled and the run is ended at once
        // through OnSynchronizationDone, which emits the cancelled end. The idle state is then
        // stored directly, without the database write that _SetState makes.
        if (GetState() == kStateSynchronizing) {
            synchronization = synchronization_;
            if (synchronization) {
                synchronization->SetCancelled();
            }
            OnSynchronizationDone(kResultCancelled, std::string());
            state_.store(kStateIdle, std::memory_order_release);
        } else {
            // Repeated Cancels are ignored until the next accepted command clears the flag.
            // Outside synchronization this path runs in any state, idle included.
            if (cancelRequested_) {
                return;
            }
            cancelRequested_ = true;
            // Sent through _Emit, not PostProgress, so it goes out even though the flag is already
            // set.
            _Emit(progressNotifier_,
                  std::make_unique<ProgressEvent>(ProgressEvent::kCancellationRequested, 0, 0, 0,
                                                  0, Astring()));
            Emit(transactionCommand_,
                 std::make_unique<PrepareCommandEvent>(PrepareCommandEvent::kAbort));
            return;
        }
    }
    // Outside the lock: removing a queued request reports its end on this thread, through the
    // download manager's own lock.
    if (synchronization) {
        synchronization->Cancel();
    }
}

void UpdaterService::_ReportCurrentProcessProgress() {
    // Cleared first, so a report that arrives while this one runs queues another.
    progressQueued_ = false;
    if (transaction_ && !transaction_->Finished()) ReportProcessProgress(*transaction_);
}

void UpdaterService::PostProgress(std::unique_ptr<ProgressEvent> progress) {
    std::lock_guard guard(lock_);
    // Once Cancel has been requested, progress is dropped until the next command clears the flag;
    // a null event is dropped too.
    if (cancelRequested_ || !progress) {
        return;
    }
    _Emit(progressNotifier_, std::move(progress));
}

void UpdaterService::ReportProcessProgress(PackageTransaction& transaction) {
    // Calls from other threads coalesce: only the first since the last queued run posts a call,
    // and the others return at once.
    if (!IsCurrentThread()) {
        // A copy job's report: the transaction's tasks change on the service thread while
        // downloads go on, so they are read there.
        if (!progressQueued_.exchange(true)) {
            PostCall([this] { _ReportCurrentProcessProgress(); });
        }
        return;
    }
    uint64_t installDone = 0;
    uint64_t installTotal = 0;
    uint64_t removeDone = 0;
    uint64_t removeTotal = 0;
    // The sums are read outside lock_ on the service thread. Tasks with install work of 30/100 and
    // 50/200 give kInstalling 80 of 300.
    for (const auto& task : transaction.Tasks()) {
        installDone += task->InstallWorkDone();
        installTotal += task->InstallWorkTotal();
        removeDone += task->UninstallWorkDone();
        removeTotal += task->UninstallWorkTotal();
    }
    std::lock_guard guard(lock_);
    // Install and removal progress are sent as separate events, each only when its total is
    // non-zero.
    if (installTotal != 0) {
        _Emit(progressNotifier_,
              std::make_unique<ProgressEvent>(
                  ProgressEvent::kInstalling, installDone, 0, installTotal, 0,
                  FirstUnfinishedFile(transaction.CurrentTask(PackageTask::kActionInstall))));
    }
    if (removeTotal != 0) {
        _Emit(progressNotifier_,
              std::make_unique<ProgressEvent>(
                  ProgressEvent::kRemoving, removeDone, 0, removeTotal, 0,
                  FirstUnfinishedFile(transaction.CurrentTask(PackageTask::kActionUninstall))));
    }
}

}  // namespace updaterlib
