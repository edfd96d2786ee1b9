/*
 * Lands one package on an InstallTarget. First, the replaced versions' files that the new version
 * lacks and no other package owns are set aside. Then the working database is committed and
 * written to the target under the database lock. Finally the staged files are renamed into place
 * and the set-aside files are deleted. A failure before the database file is written moves the
 * set-aside files back. Once it is written, failures are only logged and the call still succeeds.
 * TargetError logs a failure and converts errno into a TaskError.
 */
#include "tools/install_target/PackageCommit.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "tools/install_target/InstallTarget.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/install_target/TargetTempNames.h"
#include "updaterlib/PackageDatabase.h"

TOV_DEFINE_LOG_CHANNEL(PackageCommit);

namespace kestrova_wizard {

namespace files = quorvalib::files;
using updaterlib::PackageFile;
using updaterlib::TaskError;

namespace {

// Logs a failed operation on the target; the error to return.
TaskError TargetError(const char* what, const std::string& path, int error) {
    // ELOOP gets its own message because the target refuses to pass through links.
    if (error == ELOOP) {
        TOV_LOG_ERROR(PackageCommit, "Could not %s '%s' on the target: a symbolic link is on "
                      "the way, and links are never followed.", what, path);
    } else {
        TOV_LOG_ERROR(PackageCommit, "Could not %s '%s' on the target (%d).", what, path, error);
    }
    // A zero errno becomes EIO, so the returned error never carries 0.
    return TaskError::Make(TaskError::kSystem, static_cast<uint32_t>(error != 0 ? error : EIO));
}

}  // namespace

std::string RelativePathOf(const PackageFile& file) {
    // For example, "maps" and "cz.map" give "maps/cz.map"; an empty target_dir gives just
    // "cz.map".
    return file.target_dir.empty() ? file.file_path : file.target_dir + "/" + file.file_path;
}

TaskError CommitPackage(InstallTarget& target,
                        const updaterlib::CommitPlan& plan,
                        updaterlib::PackageDatabase& database, const Astring& workDir) {
    const Astring folder = EndWithSeparator(workDir);
    // Checked before anything on the target is touched, so nothing needs undoing.
    if (!target.Reachable()) return TargetError("reach", "the installation folder", ENOTCONN);
    std::set<std::string> kept;
    if (plan.installed) {
        for (const PackageFile& file : plan.installed->files) {
            // Compared in ComparablePath form, the same form used for the removed files below.
            kept.insert(ComparablePath(RelativePathOf(file)));
        }
    }
    std::vector<std::pair<std::string, std::string>> setAside;  // final, aside
    std::vector<std::string> leaving;
    for (const updaterlib::Package& removed : plan.removed) {
        for (const PackageFile& file : removed.files) {
            const std::string relative = RelativePathOf(file);
            // A path the new version also has is not set aside: its staged file is renamed over it
            // after the commit.
            if (kept.count(ComparablePath(relative)) > 0) continue;  // replaced by a rename
            std::string owner;  // a file another installed package records stays
            database.FindOtherOwner(removed.name, file.target_dir, file.file_path, owner);
            if (!owner.empty()) continue;
            const std::string aside = SetAsideName(relative, removed.id);
            // Queued for deletion before the existence check, so a file set aside by an earlier
            // attempt is still deleted after the commit.
            leaving.push_back(aside);
            if (!target.FileExists(relative)) continue;  // set aside by its removal, or gone
            // MoveAside needs a free name, so any stale set-aside file goes first.
            target.RemoveFile(aside);
            if (!target.MoveAside(relative, aside)) {
                const TaskError error = TargetError("set aside", relative, errno);
                // Undoes every set-aside made so far before failing; undo failures are not
                // checked.
                for (const auto& [back, from] : setAside) target.MoveAside(from, back);
                return error;
            }
            setAside.emplace_back(relative, aside);
        }
    }
    {
        // The lock is held until the database file is on the target, so nothing else can change
        // the working copy between the commit and the write.
        std::lock_guard guard(database.Lock());
        const int result = database.CommitPackage(plan.installed ? &*plan.installed : nullptr,
                                                   plan.removed);
        if (result != updaterlib::PackageDatabase::kOk) {
            // The database rejected the change, so the target is put back as it was before.
            for (const auto& [back, from] : setAside) target.MoveAside(from, back);
            return TaskError::Make(TaskError::kDatabase, static_cast<uint32_t>(result));
        }
        // The commit point.
        if (!target.WriteWholeFile((folder + kPackageDatabaseName).str(),
                                    kPackageDatabaseName)) {
            // Whatever the target's database now says, the recovery makes the files agree.
            return TargetError("write the package database", kPackageDatabaseName, errno);
        }
    }
    if (plan.installed) {
        for (const PackageFile& file : plan.installed->files) {
            const std::string relative = RelativePathOf(file);
            // Each staged file is renamed over its final name; failures are logged and do not stop
            // the loop.
            if (!target.RenameReplacing(StagedName(relative, plan.installed->id), relative)) {
                TargetError("put in place", relative, errno);  // the recovery finishes it
            }
            // The working folder's downloaded copy of the file is removed whether or not the
            // rename succeeded.
            files::DeleteFile(folder + RelativePathOf(file) + "~");
        }
    }
    for (const std::string& aside : leaving) {
        // A set-aside file that cannot be deleted is only logged; the commit has already happened.
        if (!target.RemoveFile(aside)) TargetError("delete", aside, errno);
    }
    return {};
}

}  // namespace kestrova_wizard
