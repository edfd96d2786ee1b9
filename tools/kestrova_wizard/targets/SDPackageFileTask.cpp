/*
 * Installs package files onto a folder of this machine in two phases, so that a failure can be
 * undone. StageOnTarget writes each downloaded file under a staged name, and RemoveFromTarget
 * renames an installed file to a set-aside name. CommitImpl first sets aside the replaced
 * packages' files that the new package does not keep. It then commits the package database under
 * its lock and writes the working copy onto the card, renames the staged files to their final
 * names, and deletes the set-aside ones. Before the database commit, any failure renames the
 * set-aside files back; after it, failures are only logged. All card access goes through
 * CardFolder rooted at installDir_.
 */
#include "tools/kestrova_wizard/targets/SDPackageFileTask.h"

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "tools/kestrova_wizard/targets/CardFolder.h"
#include "tools/kestrova_wizard/targets/TargetPaths.h"
#include "tools/kestrova_wizard/targets/TargetTempNames.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/TransactionHost.h"

TOV_DEFINE_LOG_CHANNEL(SDPackageFileTask);

namespace kestrova_wizard {

namespace files = quorvalib::files;
using updaterlib::Package;
using updaterlib::PackageFile;
using updaterlib::TaskError;

// The installation folder is converted to this machine's form once, when the task is made.
SDPackageFileTask::SDPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                                     Astring workDir, Astring installDir)
    : WizardPackageFileTask(task, std::move(file), std::move(workDir)),
      installDir_(OnThisMachine(std::move(installDir))) {}

SDPackageFileTask::~SDPackageFileTask() = default;

// Logs a link-specific message for ELOOP, because a link on the path is refused rather than
// followed. The error returned is EIO when the error is 0: a rename failing with errno 0 still
// reports a failure.
TaskError SDPackageFileTask::CardError(const char* what, const std::string& path,
                                       int error) const {
    if (error == ELOOP) {
        TOV_LOG_ERROR(SDPackageFileTask, "Could not %s '%s' on the card: a symbolic link is on "
                      "the way, and links are never followed out of '%s'.", what, path,
                      installDir_);
    } else {
        TOV_LOG_ERROR(SDPackageFileTask, "Could not %s '%s' on the card (%d).", what, path,
                      error);
    }
    return SystemError(error != 0 ? error : EIO);
}

// Always reports an inconsistent state; on the card, files arrive through StageOnTarget and
// CommitImpl.
TaskError SDPackageFileTask::CopyToTarget() { return Inconsistent(); }

TaskError SDPackageFileTask::StageOnTarget(const JobContext& context) {
    CardFolder card(installDir_.str(), true);
    const std::string relative = RelativePath(context.file);
    if (!card.Valid()) return CardError("open", installDir_.str(), errno);
    // A link at the file's own path is refused before anything is written.
    if (card.IsLink(relative)) return CardError("replace", relative, ELOOP);
    // The file is written under a staged name, so the installed file keeps its final name until
    // the commit.
    const std::string staged = StagedName(relative, context.file.pkgid);
    if (!card.WriteFrom(DownloadedFile().str(), staged, &OnCopyProgress,
                        reinterpret_cast<uintptr_t>(this))) {
        // errno is saved first, because removing the partial staged file may change it.
        const int error = errno;
        card.Remove(staged);
        return CardError("write", staged, error);
    }
    return {};
}

TaskError SDPackageFileTask::RemoveFromTarget(const JobContext& context) {
    CardFolder card(installDir_.str(), false);
    // A missing installation folder means there is nothing to remove, so this is a success.
    if (!card.Valid()) return errno == ENOENT ? TaskError{} : CardError("open", installDir_.str(), errno);
    const std::string relative = RelativePath(context.file);
    if (!card.Exists(relative)) {
        // Exists returning false with ELOOP means a link stands in the way, not that the file is
        // absent.
        if (errno == ELOOP) return CardError("remove", relative, ELOOP);
        return {};  // already gone
    }
    // Leaves its name now; deleted once the card's database no longer records it.
    if (!card.Rename(relative, SetAsideName(relative, context.file.pkgid))) {
        return CardError("set aside", relative, errno);
    }
    return {};
}

// The order matters. Files are set aside first, then the database commit is the point of no
// return, and only after that are staged files renamed into place and set-aside files deleted.
TaskError SDPackageFileTask::CommitImpl(const CommitPlan& plan) {
    CardFolder card(installDir_.str(), true);
    if (!card.Valid()) return CardError("open", installDir_.str(), errno);
    // kept holds the installed package's paths in a comparable form. Example: the old version has
    // a/b.bin and c.bin and the new one has a/b.bin; only c.bin is set aside, and the staged
    // a/b.bin later replaces the old one by rename.
    std::set<std::string> kept;
    if (plan.installed) {
        for (const PackageFile& file : plan.installed->files) {
            kept.insert(ComparablePath(RelativePath(file)));
        }
    }
    // The replaced versions' own files leave their names before the commit point.
    std::vector<std::pair<std::string, std::string>> setAside;  // final, aside
    // Every set-aside name is listed for deletion after the commit, including names that
    // RemoveFromTarget set aside earlier, which no longer exist under their relative path.
    std::vector<std::string> leaving;
    for (const Package& removed : plan.removed) {
        for (const PackageFile& file : removed.files) {
            const std::string relative = RelativePath(file);
            if (kept.count(ComparablePath(relative)) > 0) continue;
            const std::string aside = SetAsideName(relative, removed.id);
            leaving.push_back(aside);
            if (!card.Exists(relative)) continue;  // set aside by its removal, or gone
            if (!card.Rename(relative, aside)) {
                const TaskError error = CardError("set aside", relative, errno);
                // Undo renames the earlier set-asides back; failures during undo are ignored so
                // that the original error is the one returned.
                for (const auto& [back, from] : setAside) card.Rename(from, back);
                return error;
            }
            setAside.emplace_back(relative, aside);
        }
    }
    // The commit point: the card's database says the change happened.
    const std::shared_ptr<updaterlib::PackageDatabase> database = Host().Database();
    {
        // The lock covers both the commit and the write of the working copy, so no other commit
        // comes between them.
        std::lock_guard guard(database->Lock());
        // With no installed package this is a pure removal, committed with a null package.
        const int result = database->CommitPackage(plan.installed ? &*plan.installed : nullptr,
                                                   plan.removed);
        if (result != updaterlib::PackageDatabase::kOk) {
            // The files set aside are renamed back, so the card matches the database that was left
            // unchanged.
            for (const auto& [back, from] : setAside) card.Rename(from, back);
            return TaskError::Make(TaskError::kDatabase, static_cast<uint32_t>(result));
        }
        // The working copy in workDir_ is written whole under the card's database name.
        Astring workingCopy = workDir_;
        workingCopy.AppendPath(kPackageDatabaseName);
        if (!card.WriteWhole(workingCopy.str(), kPackageDatabaseName)) {
            // Whatever the card's database now says, the recovery makes the files agree.
            return CardError("write the package database", kPackageDatabaseName, errno);
        }
    }
    // Each distinct target folder of the installed files is collected once, so it is synced once.
    std::set<std::string> folders;
    if (plan.installed) {
        for (const PackageFile& file : plan.installed->files) {
            const std::string relative = RelativePath(file);
            // A failed rename only logs; the error that CardError returns is dropped, because the
            // database already records the change.
            if (!card.Rename(StagedName(relative, plan.installed->id), relative)) {
                // Recorded already: the next recovery puts it in place.
                CardError("put in place", relative, errno);
            }
            folders.insert(file.target_dir);
            // The local download is no longer needed, and the result of deleting it is ignored.
            files::DeleteFile(DownloadedFileOf(file));
        }
    }
    for (const std::string& aside : leaving) {
        // A set-aside name that cannot be deleted is logged, and the loop goes on.
        if (!card.Remove(aside)) CardError("delete", aside, errno);
    }
    // Synced last, after the renames and deletions in that folder.
    for (const std::string& folder : folders) card.SyncFolder(folder);
    return {};
}

}  // namespace kestrova_wizard
