#include "tools/install_target/TargetRecovery.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <vector>

#include "common/debug/Log.h"
#include "tools/install_target/TargetTempNames.h"

TOV_DEFINE_LOG_CHANNEL(TargetRecovery);

namespace kestrova_wizard {

bool ReadInstalledFiles(const std::string& databasePath, InstalledFiles& installed) {
    installed.clear();
    struct stat info {};
    if (::stat(databasePath.c_str(), &info) != 0) return errno == ENOENT;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* select = nullptr;
    bool read = sqlite3_prepare_v2(db,
                                   "SELECT p.id, f.target_dir, f.file_path FROM tov_packages p "
                                   "JOIN tov_package_files f ON f.pkgid = p.id WHERE p.status = 4",
                                   -1, &select, nullptr) == SQLITE_OK;
    int step = SQLITE_DONE;
    while (read && (step = sqlite3_step(select)) == SQLITE_ROW) {
        const auto text = [&](int column) {
            const unsigned char* value = sqlite3_column_text(select, column);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        installed[sqlite3_column_int(select, 0)].insert(
            ComparablePath(text(1) + "/" + text(2)));
    }
    read = read && step == SQLITE_DONE;
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (!read) installed.clear();
    return read;
}

RecoveryCounts RecoverTarget(TargetFiles& files, const InstalledFiles& installed) {
    struct Found {
        std::string path;
        std::string finalPath;
        TempName name;
    };
    std::vector<Found> found;
    files.VisitFiles([&](const std::string& folder, const std::string& name) {
        if (auto parsed = ParseTempName(name)) {
            found.push_back({folder + name, folder + parsed->finalName, std::move(*parsed)});
        }
    });
    RecoveryCounts counts;
    for (const Found& each : found) {
        const auto package = installed.find(each.name.packageId);
        const bool recorded = each.name.packageId > 0 && package != installed.end() &&
                              package->second.count(ComparablePath(each.finalPath)) > 0;
        if (recorded) {
            // Staged: the commit happened. Set aside: the removal was not committed.
            if (files.RenameReplacing(each.path, each.finalPath)) {
                TOV_LOG_INFO(TargetRecovery, "%s '%s' as '%s'.",
                             each.name.staged ? "Finished placing" : "Put back", each.path,
                             each.finalPath);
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
