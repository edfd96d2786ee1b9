/*
 * Makes the card-target transaction factory. It hands out SDPackageFileTasks that share one lazily
 * created CardTarget, copies the card's package database into a local working copy when a flow
 * starts, and writes it back afterwards. CopyDBtoTmp drops the cached CardTarget so each flow
 * reopens the chosen drive. It then records the copy-in outcome with SetDatabaseCopyIn and runs
 * Recover to bring the card's files into agreement with that database. CopyDBBack and the atomic
 * landing of file tasks both hinge on MayCopyBack, so CopyDBtoTmp has to start each flow.
 */
#include "tools/install_target/SDPackageTransactionFactory.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/files/UniqueFd.h"
#include "tools/install_target/CardTarget.h"
#include "tools/install_target/CopyLocalFile.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/install_target/OldLayout.h"
#include "tools/install_target/SDPackageFileTask.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/install_target/TargetRecovery.h"

TOV_DEFINE_LOG_CHANNEL(SDPackageTransactionFactory);

namespace kestrova_wizard {

namespace files = quorvalib::files;

namespace {

// Copies a file from the card without following a link; false with errno.
bool CopyFromCard(const CardTarget& card, const char* name, const Astring& destination) {
    // Opened through CardTarget, so a link named `name` on the card is not followed.
    const quorvalib::files::UniqueFd in(card.OpenForReading(name));
    if (!in) return false;
    quorvalib::files::UniqueFd out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    bool copied = out && CopyDescriptor(in.Get(), out.Get(), 0);
    // errno from the open or the copy is saved before Close, which may overwrite it. The caller
    // thus sees the cause of the first failure.
    const int error = errno;
    // A failed close also makes the copy fail, even when every byte was handed to the descriptor.
    if (!out.Close()) copied = false;
    errno = error;
    return copied;
}

}  // namespace

SDPackageTransactionFactory::SDPackageTransactionFactory(Astring workDir, LogicalDrive drive,
                                                         uint32_t retryBaseDelayMs)
    : WizardPackageTransactionFactory(std::move(workDir), retryBaseDelayMs),
      drive_(std::move(drive)) {}

SDPackageTransactionFactory::~SDPackageTransactionFactory() = default;

Astring SDPackageTransactionFactory::CardRoot() const {
    return OnThisMachine(InstallDirOf(drive_));
}

Astring SDPackageTransactionFactory::TargetDatabase() const {
    Astring path = CardRoot();
    path.AppendPath(kPackageDatabaseName);
    return path;
}

std::unique_ptr<updaterlib::PackageFileTask> SDPackageTransactionFactory::_CreatePackageFileTask(
    updaterlib::PackageTask& task, const updaterlib::PackageFile& file) {
    // make_unique can throw bad_alloc; the failure is logged and reported as a null task instead
    // of an exception.
    try {
        return std::make_unique<SDPackageFileTask>(task, file, WorkDir(), Card(),
                                                   _LandsAtomically());
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(SDPackageTransactionFactory,
                      "Failed to allocate memory for PackageFileTask.");
        return nullptr;
    }
}

std::shared_ptr<CardTarget> SDPackageTransactionFactory::Card() {
    std::lock_guard guard(cardLock_);
    // The CardTarget is created on first use after each reset in CopyDBtoTmp, so all tasks of one
    // flow share it. The mutex covers callers on other threads.
    if (!card_) card_ = std::make_shared<CardTarget>(CardRoot().str(), false);
    return card_;
}

std::shared_ptr<InstallTarget> SDPackageTransactionFactory::LandingTarget() { return Card(); }

void SDPackageTransactionFactory::TidyAfterSynchronization() {
    const std::shared_ptr<CardTarget> card = Card();
    const OldLayout old = DetectOldLayout(Astring(card->Root()));
    // The old version's layout is removed only when DetectOldLayout reports layout 3; any other
    // result leaves the card untouched.
    if (old.layout == 3) RemoveOldLayout(*card, old.version);
}

bool SDPackageTransactionFactory::CopyDBtoTmp() {
    {
        std::lock_guard guard(cardLock_);
        card_.reset();  // the drive chosen for this flow
    }
    const Astring workingCopy = WorkingCopy();
    // The old working copy must be gone before anything is read, so a failure anywhere below never
    // leaves the previous drive's database in the working folder.
    if (!DropWorkingCopy()) {
        TOV_LOG_ERROR(SDPackageTransactionFactory, "Failed to remove old database file '%s'.",
                      workingCopy);
        // The working copy may be another target's database: it must never reach this one.
        SetDatabaseCopyIn(CopyIn::kFailed);
        return false;
    }
    const CardTarget& card = *Card();
    // Success: the working copy is now the card's database. Recovery reconciles the card's files
    // with it, and the flow may write it back later.
    if (card.Valid() && CopyFromCard(card, kPackageDatabaseName, workingCopy)) {
        SetDatabaseCopyIn(CopyIn::kCopied);
        Recover();  // its failures are logged; the copy is what the flow goes on with
        return true;
    }
    // Tells a card with no database (no valid installation folder, or Exists false for a reason
    // other than a link) from one whose database exists but could not be copied. A folder named
    // "packages", or a link of that name, fails this test and goes on to kFailed.
    if (!card.Valid() || (!card.Exists(kPackageDatabaseName) && errno != ELOOP)) {
        files::DeleteFile(workingCopy);
        SetDatabaseCopyIn(CopyIn::kTargetHasNone);
        if (card.Valid()) Recover();  // no record: no temporary file is finished
        return false;
    }
    // Reached when the database is present, or is behind a link, but could not be copied.
    TOV_LOG_ERROR(SDPackageTransactionFactory,
                  "Failed to copy the package database '%s' from the card; it will not be "
                  "written back.", TargetDatabase());
    // A partial copy must not be opened as if it were the target's database.
    files::DeleteFile(workingCopy);
    SetDatabaseCopyIn(CopyIn::kFailed);
    return false;
}

bool SDPackageTransactionFactory::Recover() {
    InstalledFiles installed;
    // The working copy, not the card, is the record recovery decides by; when it cannot be read,
    // no card file is touched.
    if (!ReadInstalledFiles(WorkingCopy().str(), installed)) {
        TOV_LOG_ERROR(SDPackageTransactionFactory,
                      "Cannot read the package database '%s': the card's files are left as "
                      "they are.", WorkingCopy());
        return false;
    }
    CardTarget& card = *Card();
    if (!card.Valid()) return true;  // no installation folder: nothing to recover
    const RecoveryCounts counts = RecoverTarget(card, installed);
    // Logged only when recovery actually changed something, so a consistent card leaves no
    // message.
    if (counts.finished + counts.undone + counts.deleted > 0) {
        TOV_LOG_INFO(SDPackageTransactionFactory,
                     "Recovered '%s': %d files put in place, %d put back, %d temporary files "
                     "deleted.", card.Root(), counts.finished, counts.undone, counts.deleted);
    }
    // An old version held on this computer comes back when it is still the recorded one.
    const bool settled = SettleHeld(installed);
    // SettleHeld runs even when file steps failed. The result is true only when both it and every
    // recovery step succeed.
    return counts.failed == 0 && settled;
}

bool SDPackageTransactionFactory::CopyDBBack() {
    // Refused when this flow did not read the card's database, so a working copy from elsewhere
    // never overwrites it.
    if (!MayCopyBack()) {
        TOV_LOG_ERROR(SDPackageTransactionFactory,
                      "Not copying the package database back: the card's database was not "
                      "read.");
        return false;
    }
    CardTarget& card = *Card();
    // The extra file is written before the database. If it fails, the database on the card stays
    // as it was.
    if (const Astring extra = ExtraFile(); !extra.empty()) {
        if (!card.WriteWhole(extra.str(), kPackageDatName)) {
            TOV_LOG_ERROR(SDPackageTransactionFactory, "Failed to copy '%s' to '%s' (%d).", extra,
                          card.Root() + kPackageDatName, errno);
            return false;
        }
    }
    if (!card.WriteWhole(WorkingCopy().str(), kPackageDatabaseName)) {
        TOV_LOG_ERROR(SDPackageTransactionFactory,
                      "Failed to copy the package database back to '%s' (%d).", TargetDatabase(),
                      errno);
        return false;
    }
    // Runs once the database is in place. A recovery failure does not change the result, because
    // the database itself was written.
    Recover();  // its failures are logged
    return true;
}

}  // namespace kestrova_wizard
