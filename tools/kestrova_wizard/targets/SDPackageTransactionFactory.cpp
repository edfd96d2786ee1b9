/*
 * Makes the card's file tasks and moves the card's package database between the card and the
 * working folder. CopyDBtoTmp replaces the working copy with the card's database and records the
 * outcome with SetDatabaseCopyIn. CopyDBBack writes back only when MayCopyBack allows it. It first
 * copies the program folder's extra file, then writes the working copy to a temporary file beside
 * the target, syncs it and moves it over the target.
 */
#include "tools/kestrova_wizard/targets/SDPackageTransactionFactory.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "tools/kestrova_wizard/targets/CopyLocalFile.h"
#include "tools/kestrova_wizard/targets/InstallFolders.h"
#include "tools/kestrova_wizard/targets/SDPackageFileTask.h"
#include "tools/kestrova_wizard/targets/TargetPaths.h"

TOV_DEFINE_LOG_CHANNEL(SDPackageTransactionFactory);

namespace kestrova_wizard {

namespace files = quorvalib::files;

namespace {

// The database on the target, as this machine names it.
Astring TargetDatabase() {
    // The installation folder plus the database name, converted to this machine's form.
    Astring path = InstallDir();
    path.AppendPath(kPackageDatabaseName);
    return OnThisMachine(path);
}

// The file's bytes are on the medium before anything points at them.
bool SyncFile(const Astring& path) {
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    // close is evaluated first, so it runs whatever fsync returned; the result is true only when
    // both steps succeed.
    return ::close(fd) == 0 && synced;
}

}  // namespace

SDPackageTransactionFactory::SDPackageTransactionFactory(Astring workDir,
                                                         uint32_t retryBaseDelayMs)
    : WizardPackageTransactionFactory(std::move(workDir), retryBaseDelayMs) {}

SDPackageTransactionFactory::~SDPackageTransactionFactory() = default;

std::unique_ptr<updaterlib::PackageFileTask> SDPackageTransactionFactory::_CreatePackageFileTask(
    updaterlib::PackageTask& task, const updaterlib::PackageFile& file) {
    // Only allocation failure is turned into a null task; other exceptions propagate.
    try {
        return std::make_unique<SDPackageFileTask>(task, file, WorkDir(), InstallDir());
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(SDPackageTransactionFactory,
                      "Failed to allocate memory for PackageFileTask.");
        return nullptr;
    }
}

bool SDPackageTransactionFactory::CopyDBtoTmp() {
    const Astring workingCopy = WorkingCopy();
    // An old working copy is removed first, so a failed copy can never leave a stale database in
    // its place.
    if (files::FileExists(workingCopy) && !files::DeleteFile(workingCopy)) {
        TOV_LOG_ERROR(SDPackageTransactionFactory, "Failed to remove old database file '%s'.",
                      workingCopy);
        // The working copy may be another target's database: it must never reach this one.
        SetDatabaseCopyIn(CopyIn::kFailed);
        return false;
    }
    const Astring target = TargetDatabase();
    if (CopyLocalFile(target, workingCopy)) {
        SetDatabaseCopyIn(CopyIn::kCopied);
        return true;
    }
    // A failed copy from a card that has no database is its own outcome, kTargetHasNone, not
    // kFailed.
    if (!files::FileExists(target)) {
        SetDatabaseCopyIn(CopyIn::kTargetHasNone);
        return false;
    }
    TOV_LOG_ERROR(SDPackageTransactionFactory,
                  "Failed to copy the package database '%s' from the card; it will not be "
                  "written back.", target);
    // A partial copy must not be opened as if it were the target's database.
    files::DeleteFile(workingCopy);
    SetDatabaseCopyIn(CopyIn::kFailed);
    return false;
}

bool SDPackageTransactionFactory::CopyDBBack() {
    if (!MayCopyBack()) {
        TOV_LOG_ERROR(SDPackageTransactionFactory,
                      "Not copying the package database back: the card's database was not "
                      "read.");
        return false;
    }
    const Astring installDir = InstallDir();
    // The extra file is copied first, and a failure stops the write-back before the database is
    // touched.
    if (const Astring extra = ExtraFile(); !extra.empty()) {
        Astring copy = installDir;
        copy.AppendPath(kPackageDatName);
        if (!CopyLocalFile(extra, copy)) {
            TOV_LOG_ERROR(SDPackageTransactionFactory, "Failed to copy '%s' to '%s'.", extra,
                          copy);
            return false;
        }
    }
    const Astring target = TargetDatabase();
    // The database goes through a temporary file, so the target is only replaced by the final move
    // after the bytes are synced.
    const Astring temporary = target + ".tmp";
    if (!CopyLocalFile(WorkingCopy(), temporary) || !SyncFile(temporary) ||
        !files::MoveFile(temporary, target)) {
        TOV_LOG_ERROR(SDPackageTransactionFactory,
                      "Failed to copy the package database back to '%s'.", target);
        // On any failure the temporary file is removed, and the target keeps its previous
        // contents.
        files::DeleteFile(temporary);
        return false;
    }
    return true;
}

}  // namespace kestrova_wizard
