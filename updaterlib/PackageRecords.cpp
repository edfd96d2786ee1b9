/*
 * Reads package records from the updater's SQLite database into plain structs, and rewrites
 * package status and file mode for a reinstall or for undoing one. The readers that take a
 * PackageDatabase hold its lock for all of their queries. Each loads the packages first, with an
 * id-to-index map. It then appends every file or group row to the package it names and skips rows
 * of packages it did not load. ReadInstalledFilePaths instead opens the database file itself,
 * read-only, through the SQLite C API.
 */
#include "updaterlib/PackageRecords.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quorvalib/sqlite/Command.h"
#include "updaterlib/DownloadSize.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageDatabase.h"

namespace updaterlib {

namespace {

// An SQL NULL column gives a null pointer, which becomes an empty string here so that no
// std::string is built from null.
std::string Text(quorvalib::sqlite::Command& command, const char* column) {
    const char* text = command.GetText(column);
    return text ? text : "";
}

// The recorded digest in one spelling; empty when it is not a digest.
std::string NormalDigest(const std::string& recorded) {
    std::vector<uint8_t> bytes;
    // Parsing and printing again turns every accepted spelling of a digest into one text form, so
    // digests can be compared as strings. Text that does not parse, or is not 16 bytes long,
    // yields empty, the same as no digest.
    if (recorded.empty() || !Md5TextToBytes(recorded, bytes) || bytes.size() != 16) {
        return {};
    }
    return Md5BytesToText(bytes);
}

}  // namespace

std::string InstalledFile::Relative() const {
    // With no target directory the result is the file path alone, without a leading slash; "bin"
    // and "tool" give "bin/tool".
    return targetDir.empty() ? filePath : targetDir + "/" + filePath;
}

// On a failed query, false is returned and `packages` may hold a partial result.
bool ReadInstalledPackages(PackageDatabase& database,
                           std::vector<InstalledPackage>& packages,
                           const std::vector<int32_t>& ids) {
    packages.clear();
    std::lock_guard guard(database.Lock());
    quorvalib::sqlite::Command read(database);
    if (!read.Create("SELECT id, name, version FROM tov_packages WHERE status = :status "
                     "ORDER BY name, version, id") ||
        !read.Bind(int32_t{kStatusInstalled}, ":status")) {
        return false;
    }
    // Maps a package id to its index in `packages`. The indexes stay valid because only push_back
    // follows.
    std::map<int32_t, size_t> byId;
    while (read.GetRow()) {
        InstalledPackage package;
        package.id = read.GetInt("id");
        // An empty `ids` selects every installed package. The filter is a linear search for each
        // row, and an id that is not installed is simply absent from the result.
        if (!ids.empty() && std::find(ids.begin(), ids.end(), package.id) == ids.end()) continue;
        package.name = Text(read, "name");
        package.version = Text(read, "version");
        byId[package.id] = packages.size();
        packages.push_back(std::move(package));
    }
    quorvalib::sqlite::Command files(database);
    if (!files.Create("SELECT id, pkgid, file_path, target_dir, md5 FROM tov_package_files "
                      "ORDER BY id")) {
        return false;
    }
    while (files.GetRow()) {
        // The file query has no filter, so files of packages that were not selected or not
        // installed are dropped here.
        const auto found = byId.find(files.GetInt("pkgid"));
        if (found == byId.end()) continue;
        InstalledFile file;
        file.id = files.GetInt("id");
        file.filePath = Text(files, "file_path");
        file.targetDir = Text(files, "target_dir");
        file.md5 = NormalDigest(Text(files, "md5"));
        packages[found->second].files.push_back(std::move(file));
    }
    return true;
}

// Loads every package, whatever its status, then its group ids, then its files, then its download
// size. The md5 and source path stay as recorded and are not normalised.
bool ReadPackageRows(PackageDatabase& database, std::vector<PackageRow>& rows) {
    rows.clear();
    std::lock_guard guard(database.Lock());
    quorvalib::sqlite::Command packages(database);
    if (!packages.Create("SELECT id, name, version, translation, status, type, mandatory, "
                         "outdated, size FROM tov_packages ORDER BY name, id")) {
        return false;
    }
    std::map<int32_t, size_t> byId;
    while (packages.GetRow()) {
        PackageRow row;
        row.id = packages.GetInt("id");
        row.name = packages.GetText("name") ? packages.GetText("name") : "";
        row.version = packages.GetText("version") ? packages.GetText("version") : "";
        const char* translation = packages.GetText("translation");
        // A null or empty translation falls back to the package name.
        row.displayName = translation && *translation ? translation : row.name;
        row.status = packages.GetInt("status");
        row.type = packages.GetInt("type");
        row.mandatory = packages.GetInt("mandatory") != 0;
        row.outdated = packages.GetInt("outdated") != 0;
        row.size = packages.GetInt64("size");
        byId[row.id] = rows.size();
        rows.push_back(std::move(row));
    }
    quorvalib::sqlite::Command groups(database);
    if (!groups.Create("SELECT pkgid, gid FROM tov_grouped_packages")) return false;
    while (groups.GetRow()) {
        const auto found = byId.find(groups.GetInt("pkgid"));
        if (found != byId.end()) rows[found->second].groups.push_back(groups.GetInt("gid"));
    }
    quorvalib::sqlite::Command files(database);
    if (!files.Create("SELECT pkgid, source_path, md5 FROM tov_package_files ORDER BY id")) {
        return false;
    }
    while (files.GetRow()) {
        const auto found = byId.find(files.GetInt("pkgid"));
        if (found == byId.end()) continue;
        const char* source = files.GetText("source_path");
        const char* md5 = files.GetText("md5");
        rows[found->second].files.push_back({source ? source : "", md5 ? md5 : ""});
    }
    std::map<int32_t, DownloadSize> downloads;
    if (!ReadDownloadSizes(database, downloads)) return false;
    // operator[] gives a package missing from `downloads` a value-initialised DownloadSize instead
    // of failing.
    for (PackageRow& row : rows) row.downloadSize = downloads[row.id].bytes;
    return true;
}

bool ReadInstalledFilePaths(const std::string& databasePath,
                            std::map<int32_t, std::vector<std::string>>& paths) {
    paths.clear();
    struct stat info {};
    // A missing file (ENOENT) means there is no database, so the result is success with an empty
    // map; any other stat failure is an error.
    if (::stat(databasePath.c_str(), &info) != 0) return errno == ENOENT;
    sqlite3* db = nullptr;
    // sqlite3_open_v2 may return a handle even when it fails, so the handle is closed on this path
    // as well.
    if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* select = nullptr;
    bool read = sqlite3_prepare_v2(db,
                                   "SELECT p.id, f.target_dir, f.file_path FROM tov_packages p "
                                   "JOIN tov_package_files f ON f.pkgid = p.id WHERE p.status = ?",
                                   -1, &select, nullptr) == SQLITE_OK &&
                sqlite3_bind_int(select, 1, kStatusInstalled) == SQLITE_OK;
    int step = SQLITE_DONE;
    // `step` keeps the last result, so a stop on anything other than SQLITE_DONE can be told apart
    // from a complete read.
    while (read && (step = sqlite3_step(select)) == SQLITE_ROW) {
        const auto text = [&](int column) {
            const unsigned char* value = sqlite3_column_text(select, column);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        paths[sqlite3_column_int(select, 0)].push_back(text(1) + "/" + text(2));
    }
    read = read && step == SQLITE_DONE;
    sqlite3_finalize(select);
    sqlite3_close(db);
    // On any failure the partial map is emptied, so callers get either a complete record or none.
    if (!read) paths.clear();
    return read;
}

namespace {

// Sets the status of each package (only where `onlyIfNot` differs from it) and the mode of its
// files, in one transaction.
bool SetPackagesAndFiles(PackageDatabase& database, const std::vector<int32_t>& ids,
                         int32_t status, int32_t mode, int32_t onlyIfNot) {
    std::lock_guard guard(database.Lock());
    // begin immediate takes SQLite's write lock at the start, so no other connection can begin
    // writing between these updates.
    if (!database.ExecuteNonQuery("begin immediate")) return false;
    for (const int32_t id : ids) {
        const std::string package = std::to_string(id);
        const std::string unless = " AND status != " + std::to_string(onlyIfNot);
        const std::string which = "(SELECT id FROM tov_packages WHERE id = " + package + unless + ")";
        // Files are updated before their package because the subquery tests the package's current
        // status. For a reinstall, setting the status to available first would empty the subquery
        // and leave the files unchanged.
        if (!database.ExecuteNonQuery("UPDATE tov_package_files SET mode = " +
                                      std::to_string(mode) + " WHERE pkgid IN " + which) ||
            !database.ExecuteNonQuery("UPDATE tov_packages SET status = " +
                                      std::to_string(status) + ", operation = " +
                                      std::to_string(kOperationNone) +
                                      " WHERE id = " + package + unless)) {
            // A failed statement also undoes the updates of every earlier id, so either all listed
            // packages change or none do.
            database.Rollback();
            return false;
        }
    }
    if (database.ExecuteNonQuery("commit")) return true;
    database.Rollback();
    return false;
}

}  // namespace

// Packages that are already available are left alone, files included.
bool MarkForReinstall(PackageDatabase& database, const std::vector<int32_t>& ids) {
    return SetPackagesAndFiles(database, ids, kStatusAvailable, kFileNotDownloaded,
                               kStatusAvailable);
}

// Only packages not already installed change.
bool MarkInstalledAgain(PackageDatabase& database, const std::vector<int32_t>& ids) {
    return SetPackagesAndFiles(database, ids, kStatusInstalled, kFileInstalled, kStatusInstalled);
}

}  // namespace updaterlib
