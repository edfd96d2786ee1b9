/*
 * Reads a target's package database into per-package sets of comparable paths, then settles every
 * temporary-named file on the target against those sets. RecoverTarget first lists the files whose
 * names ParseTempName accepts. It then renames each recorded one to its final name and deletes the
 * rest, counting and logging every outcome.
 */
#include "tools/install_target/TargetRecovery.h"

#include <vector>

#include "common/debug/Log.h"
#include "tools/install_target/TargetTempNames.h"
#include "updaterlib/PackageRecords.h"

TOV_DEFINE_LOG_CHANNEL(TargetRecovery);

namespace kestrova_wizard {

bool ReadInstalledFiles(const std::string& databasePath, InstalledFiles& installed) {
    installed.clear();
    std::map<int32_t, std::vector<std::string>> paths;
    if (!updaterlib::ReadInstalledFilePaths(databasePath, paths)) return false;
    for (const auto& [id, files] : paths) {
        // Paths are stored in ComparablePath form, so a file found as "Maps\CZ.IDX" matches a
        // record of "maps/cz.idx".
        for (const std::string& path : files) installed[id].insert(ComparablePath(path));
    }
    return true;
}

RecoveryCounts RecoverTarget(InstallTarget& files, const InstalledFiles& installed) {
    struct Found {
        std::string path;
        std::string finalPath;
        TempName name;
    };
    // Gathered first, so nothing is renamed or deleted while VisitFiles is still walking the
    // folders.
    std::vector<Found> found;
    files.VisitFiles([&](const std::string& folder, const std::string& name) {
        if (auto parsed = ParseTempName(name)) {
            found.push_back({folder + name, folder + parsed->finalName, std::move(*parsed)});
        }
    });
    RecoveryCounts counts;
    for (const Found& each : found) {
        const auto package = installed.find(each.name.packageId);
        // packageId > 0 leaves out the -1 of whole-file writes, so a half-written database is
        // always deleted.
        const bool recorded = each.name.packageId > 0 && package != installed.end() &&
                              package->second.count(ComparablePath(each.finalPath)) > 0;
        if (recorded) {
            // Staged: the commit happened. Set aside: the removal was not committed.
            if (files.RenameReplacing(each.path, each.finalPath)) {
                TOV_LOG_INFO(TargetRecovery, "%s '%s' as '%s'.",
                             each.name.staged ? "Finished placing" : "Put back", each.path,
                             each.finalPath);
                // The same rename counts as finished for a staged file and as undone for a
                // set-aside one.
                ++(each.name.staged ? counts.finished : counts.undone);
            } else {
                TOV_LOG_ERROR(TargetRecovery, "Could not rename '%s' to '%s' (%d).", each.path,
                              each.finalPath, errno);
                ++counts.failed;
            }
            continue;
        }
        if (files.RemoveFile(each.path)) {
            TOV_LOG_INFO(TargetRecovery, "Deleted the temporary file '%s'.", each.path);
            ++counts.deleted;
        } else {
            TOV_LOG_ERROR(TargetRecovery, "Could not delete the temporary file '%s' (%d).",
                          each.path, errno);
            ++counts.failed;
        }
    }
    return counts;
}

}  // namespace kestrova_wizard
