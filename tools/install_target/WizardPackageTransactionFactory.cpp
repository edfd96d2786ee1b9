/*
 * Shared base of the wizard's transaction factories. It creates plain package tasks, builds a
 * TargetCommitter on the landing target, and keeps the set of installed packages held on this
 * computer while their new versions land. It also looks after the database's working copy in the
 * working folder. HoldWhileLanding writes held_ and heldRoom_, while _Committer and
 * RoomKeptForLanding read them, so all of them go through heldLock_. SettleHeld reads the
 * installed files from the working copy and hands them to HeldCopies.
 */
#include "tools/install_target/WizardPackageTransactionFactory.h"

#include <new>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/platform/ProgramFile.h"
#include "tools/install_target/HeldCopies.h"
#include "tools/install_target/TargetCommitter.h"
#include "tools/install_target/TargetPaths.h"
#include "updaterlib/PackageRecords.h"
#include "updaterlib/PackageTask.h"

TOV_DEFINE_LOG_CHANNEL(WizardPackageTransactionFactory);

namespace kestrova_wizard {

WizardPackageTransactionFactory::WizardPackageTransactionFactory(Astring workDir,
                                                                 uint32_t retryBaseDelayMs)
    : PackageTransactionFactory(retryBaseDelayMs),
      workDir_(std::move(workDir)),
      programFolder_(quorvalib::platform::ProgramDirectory()) {}

WizardPackageTransactionFactory::~WizardPackageTransactionFactory() = default;

// These three steps do nothing and succeed. Because none of them calls SetDatabaseCopyIn, copyIn_
// stays kNotTried and MayCopyBack stays false.
bool WizardPackageTransactionFactory::PrepareTarget() { return true; }
bool WizardPackageTransactionFactory::CopyDBtoTmp() { return true; }
bool WizardPackageTransactionFactory::CopyDBBack() { return true; }

std::shared_ptr<updaterlib::PackageCommitter> WizardPackageTransactionFactory::_Committer() {
    try {
        // The set is copied under the lock and the lock is released before the committer is built.
        // The committer then owns its own snapshot, and a later HoldWhileLanding does not change
        // it.
        std::set<int32_t> held;
        {
            std::lock_guard guard(heldLock_);
            held = held_;
        }
        return std::make_shared<TargetCommitter>(LandingTarget(), EndWithSeparator(workDir_),
                                                 std::move(held));
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(WizardPackageTransactionFactory,
                      "Failed to allocate memory for the package commit.");
        return nullptr;
    }
}

std::unique_ptr<updaterlib::PackageTask> WizardPackageTransactionFactory::_CreatePackageTask(
    updaterlib::PackageTransaction& transaction, const updaterlib::Package& package) {
    try {
        // As in _Committer, an allocation failure gives a logged null task instead of an
        // exception.
        return std::make_unique<updaterlib::PackageTask>(transaction, package);
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(WizardPackageTransactionFactory,
                      "Failed to allocate memory for PackageTask.");
        return nullptr;
    }
}

void WizardPackageTransactionFactory::HoldWhileLanding(const std::vector<int32_t>& packageIds,
                                                       uint64_t largestBytes) {
    std::lock_guard guard(heldLock_);
    // Each call replaces the whole held set, and duplicate ids collapse. For example, ids {7, 7,
    // 9} with largestBytes 500 give held_ {7, 9} and heldRoom_ 500.
    held_ = std::set<int32_t>(packageIds.begin(), packageIds.end());
    // No room is kept when nothing is held: an empty id list with largestBytes 500 gives heldRoom_
    // 0.
    heldRoom_ = held_.empty() ? 0 : largestBytes;
}

uint64_t WizardPackageTransactionFactory::RoomKeptForLanding() const {
    std::lock_guard guard(heldLock_);
    return heldRoom_;
}

bool WizardPackageTransactionFactory::SettleHeld() {
    InstalledFiles installed;
    // When the working copy cannot be read, nothing is settled and the result is false.
    if (!ReadInstalledFiles(WorkingCopy().str(), installed)) return false;
    return SettleHeld(installed);
}

bool WizardPackageTransactionFactory::SettleHeld(const InstalledFiles& installed) {
    const std::shared_ptr<InstallTarget> target = LandingTarget();
    // Without a landing target no copy can be settled here, and this counts as success.
    if (!target) return true;
    const HeldCopies::Counts counts = HeldCopies(workDir_.str(), *target).Settle(installed);
    if (counts.putBack > 0) {
        TOV_LOG_INFO(WizardPackageTransactionFactory,
                     "Put %d files of an old version back from this computer.", counts.putBack);
    }
    // Copies put back are only logged. The result depends solely on whether any held copy failed.
    return counts.failed == 0;
}

Astring WizardPackageTransactionFactory::WorkingCopy() const {
    Astring path = workDir_;
    path.AppendPath(kPackageDatabaseName);
    return path;
}

bool WizardPackageTransactionFactory::DropWorkingCopy() const {
    const Astring copy = WorkingCopy();
    // The empty suffix is the copy itself, and the others are its journal, write-ahead log and
    // shared-memory files. A missing file is skipped. The loop stops at the first file that exists
    // but cannot be deleted, which leaves the later ones in place.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const Astring path = copy + suffix;
        if (quorvalib::files::FileExists(path) && !quorvalib::files::DeleteFile(path)) {
            return false;
        }
    }
    return true;
}

Astring WizardPackageTransactionFactory::ExtraFile() const {
    // An unset program folder gives no extra file.
    if (programFolder_.empty()) return {};
    Astring path = programFolder_;
    path.AppendPath(kPackageDatName);
    // A directory bearing the file's name does not count, so the result is empty then as well.
    return quorvalib::files::FileExists(path) && !quorvalib::files::IsDirectory(path) ? path
                                                                                     : Astring();
}

}  // namespace kestrova_wizard
