/*
 * Stores packages, their files and groups, and one app_info row in an SQLite file. Every public
 * method takes lock_, returns kNotOpen when no file is open, and runs its statements through
 * Command objects. Changes of more than one statement run inside a transaction that _Fail rolls
 * back. Errors reach OnError, which records them in lastError_. Readers clear that value before a
 * loop and check it afterwards, to tell "no more rows" apart from a failure. Init must succeed
 * before anything else: it closes any earlier file, opens the new one, registers the collation,
 * and creates or upgrades the schema.
 */
#include "updaterlib/PackageDatabase.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "quorvalib/localization/LocalizationConfig.h"
#include "quorvalib/sqlite/Command.h"
#include "updaterlib/DefaultDataDirectory.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageDatabaseSchema.h"
#include "updaterlib/PackageDbLog.h"

TOV_DEFINE_LOG_CHANNEL(PackageDb);

namespace updaterlib {

using quorvalib::sqlite::Command;

namespace {

// Ends with a space so that a WHERE clause can be appended directly.
const char* const kPackageColumns =
    "SELECT id, name, mandatory, translation, description, version, type, status, operation, "
    "size, skin_width, skin_height, skin_density, voice_speaker, voice_lang, outdated, "
    "country_code, map_format, recommended, trial, map_provider, map_release "
    "FROM tov_packages ";
// The file and group selects are prepared once and rebound to each package's id.
const char* const kSelectFiles =
    "SELECT id, pkgid, file_path, md5, target_dir, source_path, mode FROM tov_package_files "
    "WHERE pkgid = :package_id";
const char* const kSelectGroups = "SELECT gid FROM tov_grouped_packages WHERE pkgid = :package_id";
const char* const kSetStatus = "UPDATE tov_packages SET status= :status WHERE id= :id";
const char* const kSetOrder = "UPDATE tov_packages SET operation= :order WHERE id= :id";
const char* const kSetFileMode = "UPDATE tov_package_files SET mode= :mode WHERE id= :id";
// Finds another row with the same name in the given status, which is the installed version that an
// install replaces.
const char* const kSelectInstalledOlder =
    "SELECT old_package.id FROM tov_packages new_package INNER JOIN tov_packages old_package "
    "ON new_package.name = old_package.name AND new_package.id != old_package.id AND "
    "old_package.status = :status WHERE new_package.id = :id";

// Fills up to two integers into a format of at most 63 characters. For example, kOperationInstall
// and kStatusPrepared give "WHERE operation=4 AND status=3".
std::string Where(const char* format, int first, int second = 0) {
    char where[64];
    snprintf(where, sizeof where, format, first, second);
    return where;
}

}  // namespace

PackageDatabase::~PackageDatabase() {
    // Closed here, not by the base, so that a rollback on the way reaches this class's hook.
    std::lock_guard guard(lock_);
    Close();
}

std::string PackageDatabase::Path() const {
    std::lock_guard guard(lock_);
    return path_;
}

// A code of 0 is stored as SQLITE_ERROR, so a reported error is never mistaken for success.
bool PackageDatabase::OnError(int code, sqlite3*, const char* message, const char* sql) {
    lastError_ = code != 0 ? code : SQLITE_ERROR;
    TOV_LOG_ERROR(PackageDb, "Sqlite error: %s on query %s", message, sql);
    return false;
}

// Binds each named integer in turn and executes. It stops and returns false at the first step that
// fails.
bool PackageDatabase::_Run(const char* sql, std::initializer_list<IntParameter> parameters) {
    Command command(*this);
    if (!command.Create(sql)) {
        return false;
    }
    for (const IntParameter& parameter : parameters) {
        if (!command.Bind(parameter.value, parameter.name)) {
            return false;
        }
    }
    return command.Execute();
}

bool PackageDatabase::_Begin(const char* sql) { return ExecuteNonQuery(sql); }

// Rolls back whatever transaction is open and reports the failed statement.
int PackageDatabase::_Fail() {
    Rollback();
    return kQueryFailed;
}

// --- Init, creation and upgrade -----------------------------------------------------------

int PackageDatabase::Init(const std::string& directory,
                          const quorvalib::localization::LocalizationConfig* localeProvider) {
    // A database that is already open is closed first, so Init can also switch to another folder.
    std::lock_guard guard(lock_);
    if (IsOpen()) {
        Close();
    }
    const int result = _Open(directory, localeProvider);
    // The file is closed again when opening or the schema step failed, whichever step it was.
    if (result != kOk && IsOpen()) {
        // A file this class cannot use stays closed, so no later operation touches it.
        Close();
    }
    return result;
}

int PackageDatabase::_Open(const std::string& directory,
                           const quorvalib::localization::LocalizationConfig* localeProvider) {
    // An empty directory falls back to the default data directory. If that is empty too, nothing
    // is opened.
    const std::string folder = directory.empty() ? DefaultDataDirectory() : directory;
    if (folder.empty()) {
        TOV_LOG_ERROR(PackageDb,
                      "Failed to open package database '%s': no data directory is set.",
                      kFileName);
        return kOpenFailed;
    }
    // path_ is set before opening, so Path() names the file even when opening fails.
    path_ = folder + "/" + kFileName;
    _ClearError();
    if (!Open(path_)) {
        TOV_LOG_ERROR(PackageDb, "Failed to open package database '%s'.", path_.c_str());
        return kOpenFailed;
    }
    if (!CreateCollation(&collationLocale_)) {
        return kAppInfoMissing;
    }
    // The collation exists before its locale is set, and without a provider it keeps its default.
    if (localeProvider) {
        collationLocale_.Set(localeProvider->GetLanguageName());
    }
    // Extended result codes make the codes recorded by OnError more specific.
    sqlite3_extended_result_codes(Handle(), 1);
    return _CheckVersionAndUpgrade();
}

int PackageDatabase::_CheckVersionAndUpgrade() {
    _ClearError();
    // A missing app_info table means a new file, unless the lookup itself failed.
    if (!TableExists("app_info")) {
        if (_LastError() != 0) {
            TOV_LOG_ERROR(PackageDb, "Failed to check sqlite_master.");
            return kQueryFailed;
        }
        return _CreateDb();
    }
    Command version(*this);
    // Whether the read of the stored version fails or finds no row, it ends up at the checks after
    // this block.
    if (version.Create("SELECT db_version FROM app_info") && version.GetRow()) {
        const int stored = version.GetInt(0);
        version.Finalize();
        if (stored == schema::kCurrentVersion) {
            return kOk;
        }
        // An older stored version is upgraded step by step. The result is kOk or kUpgradeFailed.
        return _UpgradeDb(stored) ? kOk : kUpgradeFailed;
    }
    version.Finalize();
    // No row and no error means app_info exists but is empty.
    if (_LastError() == 0) {
        TOV_LOG_ERROR(PackageDb, "Wrong number of records in app_info table.");
        return kAppInfoMissing;
    }
    TOV_LOG_ERROR(PackageDb, "Failed to check package database version.");
    return kQueryFailed;
}

// Creates the schema and an app_info row at version 1 with updater state -1 in one committed
// transaction. A separate transaction then upgrades from version 1 to the current version.
int PackageDatabase::_CreateDb() {
    if (!IsOpen()) {
        return kNotOpen;
    }
    if (!_Begin("begin immediate transaction")) {
        return kQueryFailed;  // nothing of ours to roll back
    }
    for (const char* statement : schema::CreationStatements()) {
        if (!ExecuteNonQuery(statement)) {
            return _Fail();
        }
    }
    if (!_Run(schema::kInsertAppInfo, {{":version", 1}, {":state", -1}}) ||
        !ExecuteNonQuery("commit")) {
        return _Fail();
    }
    return _UpgradeDb(1) ? kOk : _Fail();
}

// Runs inside the caller's transaction. The version is recorded only after all of the step's
// statements succeed.
bool PackageDatabase::_UpgradeDbToCommands(int version,
                                           const std::vector<const char*>& statements) {
    for (const char* statement : statements) {
        if (!ExecuteNonQuery(statement)) {
            TOV_LOG_ERROR(PackageDb, "Failed to upgrade package database to version %d on query %s",
                          version, statement);
            return false;
        }
    }
    if (!_Run(schema::kUpdateVersion, {{":NEW_VERSION", version}})) {
        TOV_LOG_ERROR(PackageDb, "Failed to upgrade package database to version %d on query %s",
                      version, schema::kUpdateVersion);
        return false;
    }
    return true;
}

bool PackageDatabase::_UpgradeDb(int version) {
    if (!_Begin("begin immediate transaction")) {
        return false;
    }
    int current = version;
    // A step applies only when it is exactly one past the current version, and the loop never goes
    // back. For example, from 3 it runs step 4 and then step 5 if they are listed in that order.
    for (const schema::UpgradeStep& step : schema::UpgradeSteps()) {
        if (step.version != current + 1) {
            continue;
        }
        if (!_UpgradeDbToCommands(step.version, step.statements)) {
            Rollback();
            return false;
        }
        current = step.version;
    }
    // A stored version above the current one, or a gap between steps, leaves current short of
    // kCurrentVersion.
    if (current != schema::kCurrentVersion) {
        // Newer than this program, or no version at all: refused, the file stays as it was.
        TOV_LOG_ERROR(PackageDb, "Incompatible database version %d.", current);
        Rollback();
        return false;
    }
    if (!ExecuteNonQuery("commit")) {
        TOV_LOG_ERROR(PackageDb, "Database upgrade failed.");
        Rollback();
        return false;
    }
    return true;
}

// --- Reading packages ---------------------------------------------------------------------

bool PackageDatabase::_ReadFiles(Command& files, Package& package) {
    // The error is cleared so that the end of the loop shows whether the rows ran out or a read
    // failed.
    _ClearError();
    if (!files.Bind(package.id, ":package_id")) {
        return false;
    }
    while (files.GetRow()) {
        PackageFile file;
        file.id = files.GetInt("id");
        file.pkgid = package.id;
        file.file_path = files.GetText("file_path");
        const std::string md5 = files.GetText("md5");
        // Bad digest text leaves the file with no bytes. It is logged and the read continues.
        if (!Md5TextToBytes(md5, file.md5)) {
            // Kept without a digest: its check then fails instead of passing.
            TOV_LOG_ERROR(PackageDb, "Invalid md5 text '%s' of package file %d.", md5.c_str(),
                          file.id);
        }
        file.target_dir = files.GetText("target_dir");
        file.source_path = files.GetText("source_path");
        file.mode = files.GetInt("mode");
        package.files.push_back(std::move(file));
    }
    return _LastError() == 0;
}

bool PackageDatabase::_ReadGroups(Command& groups, Package& package) {
    _ClearError();
    if (!groups.Bind(package.id, ":package_id")) {
        return false;
    }
    while (groups.GetRow()) {
        package.groups.push_back(groups.GetText("gid"));
    }
    return _LastError() == 0;
}

// All three statements are prepared before any row is read. A failure anywhere clears `packages`,
// so a caller never gets a partial list.
int PackageDatabase::_ReadPackages(const std::string& where, std::vector<Package>& packages) {
    packages.clear();
    Command select(*this);
    Command files(*this);
    Command groups(*this);
    _ClearError();
    if (!select.Create(std::string(kPackageColumns) + where) || !files.Create(kSelectFiles) ||
        !groups.Create(kSelectGroups)) {
        TOV_LOG_ERROR(PackageDb, "Failed to read packages %s.", where.c_str());
        packages.clear();
        return kQueryFailed;
    }
    while (select.GetRow()) {
        Package package;
        package.id = select.GetInt("id");
        package.name = select.GetText("name");
        package.mandatory = select.GetInt("mandatory") != 0;
        package.translation = select.GetText("translation");
        package.description = select.GetText("description");
        package.version = select.GetText("version");
        package.type = select.GetInt("type");
        package.status = select.GetInt("status");
        package.operation = select.GetInt("operation");
        package.size = static_cast<uint64_t>(select.GetInt64("size"));
        package.skin_width = static_cast<int16_t>(select.GetInt("skin_width"));
        package.skin_height = static_cast<int16_t>(select.GetInt("skin_height"));
        package.skin_density = static_cast<int16_t>(select.GetInt("skin_density"));
        package.voice_speaker = select.GetText("voice_speaker");
        package.voice_lang = select.GetText("voice_lang");
        package.outdated = select.GetInt("outdated") != 0;
        package.country_code = select.GetText("country_code");
        package.map_format = select.GetInt("map_format");
        package.recommended = select.GetInt("recommended") != 0;
        package.trial = select.GetText("trial");
        package.map_provider = select.GetInt("map_provider");
        package.map_release = select.GetInt("map_release");
        // If a package's files or groups fail, the whole read fails.
        if (!_ReadFiles(files, package) || !_ReadGroups(groups, package)) {
            TOV_LOG_ERROR(PackageDb, "Failed to read the files and groups of package %d.",
                          package.id);
            packages.clear();
            return kQueryFailed;
        }
        packages.push_back(std::move(package));
        // The error is cleared after each package, so a file or group read cannot leave an error
        // that the main loop would mistake for its own.
        _ClearError();
    }
    if (_LastError() != 0) {
        TOV_LOG_ERROR(PackageDb, "Failed to read packages %s.", where.c_str());
        packages.clear();
        return kQueryFailed;
    }
    return kOk;
}

// The ids {7, 9} become "WHERE id IN (7, 9)". An empty list returns kEmptyIdList with no packages.
int PackageDatabase::_ReadPackagesByIds(const std::vector<int32_t>& ids,
                                        std::vector<Package>& packages) {
    if (ids.empty()) {
        packages.clear();
        return kEmptyIdList;
    }
    std::string where = "WHERE id IN (";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            where += ", ";
        }
        where += std::to_string(ids[i]);
    }
    where += ")";
    return _ReadPackages(where, packages);
}

int PackageDatabase::GetPackagesReadyToInstall(std::vector<Package>& packages) {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        packages.clear();
        return kNotOpen;
    }
    return _ReadPackages(Where("WHERE operation=%i AND status=%i", kOperationInstall,
                               kStatusPrepared),
                         packages);
}

int PackageDatabase::GetPackagesToUninstall(std::vector<Package>& packages) {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        packages.clear();
        return kNotOpen;
    }
    // Status at least kStatusPreparing covers preparing, prepared and installed packages that are
    // marked for removal.
    return _ReadPackages(Where("WHERE operation=%i AND status>=%i", kOperationUninstall,
                               kStatusPreparing),
                         packages);
}

int PackageDatabase::GetPreparingPackages(std::vector<Package>& packages) {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        packages.clear();
        return kNotOpen;
    }
    return _ReadPackages(Where("WHERE status=%i", kStatusPreparing), packages);
}

// --- Orders, states and modes -------------------------------------------------------------

int PackageDatabase::SetPackageOrders(const std::vector<PackageOrder>& orders,
                                      std::vector<Package>& packages) {
    // Applies each order and, for every install order, also marks the installed older version of
    // the same name for removal. Everything happens in one transaction. For example, installing id
    // 12 of "map" while id 5 is installed gives id 5 kOperationUninstall and id 12
    // kOperationInstall, and both are returned.
    std::lock_guard guard(lock_);
    packages.clear();
    if (!IsOpen()) {
        return kNotOpen;
    }
    if (!_Begin("begin transaction")) {
        return kQueryFailed;  // nothing of ours to roll back
    }
    std::vector<int32_t> ids;
    for (const PackageOrder& order : orders) {
        if (order.operation == kOperationInstall) {
            Command older(*this);
            _ClearError();
            int32_t olderId = 0;
            if (older.Create(kSelectInstalledOlder) &&
                older.Bind(int32_t{kStatusInstalled}, ":status") && older.Bind(order.id, ":id") &&
                older.GetRow()) {
                // Only the first matching row is taken.
                olderId = older.GetInt(0);
            }
            // A lookup that only found no row is fine. Only a recorded error aborts the
            // transaction.
            if (_LastError() != 0) {
                return _Fail();
            }
            // The select is finished before the update runs on the same connection.
            older.Finalize();
            if (olderId > 0) {
                if (!_Run(kSetOrder, {{":order", kOperationUninstall}, {":id", olderId}})) {
                    return _Fail();
                }
                ids.push_back(olderId);
            }
        }
        ids.push_back(order.id);
        if (!_Run(kSetOrder, {{":order", order.operation}, {":id", order.id}})) {
            return _Fail();
        }
    }
    // Read inside the transaction, so the new operations are already visible.
    if (_ReadPackagesByIds(ids, packages) != kOk) {
        TOV_LOG_ERROR(PackageDb, "Failed to read the ordered packages.");
        packages.clear();
        return _Fail();
    }
    if (!ExecuteNonQuery("commit")) {
        packages.clear();
        return _Fail();
    }
    return kOk;
}

int PackageDatabase::SetPackageStatus(int32_t packageId, int32_t status) {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        return kNotOpen;
    }
    // A single statement, so no transaction is opened.
    return _Run(kSetStatus, {{":status", status}, {":id", packageId}}) ? kOk : kQueryFailed;
}

int PackageDatabase::SetPackageOrder(int32_t packageId, int32_t operation) {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        return kNotOpen;
    }
    return _Run(kSetOrder, {{":order", operation}, {":id", packageId}}) ? kOk : kQueryFailed;
}

int PackageDatabase::SetFileMode(int32_t fileId, int32_t mode) {
    // Locked as well: the connection is shared, and an unlocked write could land inside another
    // thread's transaction and be rolled back with it.
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        return kNotOpen;
    }
    return _Run(kSetFileMode, {{":mode", mode}, {":id", fileId}}) ? kOk : kQueryFailed;
}

// Sets the file's mode to kFileInstalled through SetFileMode.
int PackageDatabase::MarkFileInstalled(int32_t fileId) {
    std::lock_guard guard(lock_);
    return SetFileMode(fileId, kFileInstalled);
}

// Sets the file's mode back to kFileNotDownloaded.
int PackageDatabase::ResetFileMode(int32_t fileId) {
    std::lock_guard guard(lock_);
    return SetFileMode(fileId, kFileNotDownloaded);
}

// An outdated package is deleted with its group links and files, the dependent rows first. Any
// other package goes back to available with no operation.
int PackageDatabase::FinishUninstall(const Package& package) {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        return kNotOpen;
    }
    if (!_Begin("begin transaction")) {
        return kQueryFailed;  // nothing of ours to roll back
    }
    const int32_t id = package.id;
    bool done;
    if (package.outdated) {
        done = _Run("DELETE FROM tov_grouped_packages WHERE pkgid= :id", {{":id", id}}) &&
               _Run("DELETE FROM tov_package_files WHERE pkgid= :id", {{":id", id}}) &&
               _Run("DELETE FROM tov_packages WHERE id= :id", {{":id", id}});
    } else {
        done = _Run(kSetStatus, {{":status", kStatusAvailable}, {":id", id}}) &&
               _Run(kSetOrder, {{":order", kOperationNone}, {":id", id}});
    }
    if (!done || !ExecuteNonQuery("commit")) {
        return _Fail();
    }
    return kOk;
}

// Commits what one landing changes, in one transaction: first the removed versions, then the
// installed one if there is one. `installed` may be null for a plain removal.
int PackageDatabase::CommitPackage(const Package* installed,
                                   const std::vector<Package>& removed) {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        return kNotOpen;
    }
    if (!_Begin("begin transaction")) {
        return kQueryFailed;
    }
    bool done = true;
    for (const Package& package : removed) {
        const int32_t id = package.id;
        if (package.outdated) {
            // Once `done` is false, short-circuiting skips every later statement, and the
            // transaction is rolled back below.
            done = done &&
                   _Run("DELETE FROM tov_grouped_packages WHERE pkgid= :id", {{":id", id}}) &&
                   _Run("DELETE FROM tov_package_files WHERE pkgid= :id", {{":id", id}}) &&
                   _Run("DELETE FROM tov_packages WHERE id= :id", {{":id", id}});
        } else {
            // A removed version that is still in the catalogue keeps its row, with its files
            // marked as not downloaded.
            done = done &&
                   _Run("UPDATE tov_package_files SET mode= :mode WHERE pkgid= :id",
                        {{":mode", kFileNotDownloaded}, {":id", id}}) &&
                   _Run(kSetStatus, {{":status", kStatusAvailable}, {":id", id}}) &&
                   _Run(kSetOrder, {{":order", kOperationNone}, {":id", id}});
        }
    }
    if (installed) {
        const int32_t id = installed->id;
        // Every file of the installed version is marked as installed together with the package.
        done = done &&
               _Run("UPDATE tov_package_files SET mode= :mode WHERE pkgid= :id",
                    {{":mode", kFileInstalled}, {":id", id}}) &&
               _Run(kSetStatus, {{":status", kStatusInstalled}, {":id", id}}) &&
               _Run(kSetOrder, {{":order", kOperationNone}, {":id", id}});
    }
    if (!done || !ExecuteNonQuery("commit")) {
        return _Fail();
    }
    return kOk;
}

// --- app_info -----------------------------------------------------------------------------

int PackageDatabase::_GetAppInfoText(const char* sql, std::string& text) {
    // The text is cleared first, so a failed read leaves it empty.
    text.clear();
    if (!IsOpen()) {
        return kNotOpen;
    }
    Command select(*this);
    _ClearError();
    if (select.Create(sql) && select.GetRow()) {
        text = select.GetText(0);
        return kOk;
    }
    // Having no row without an error is reported separately as kNoAppInfoRow.
    return _LastError() != 0 ? kQueryFailed : kNoAppInfoRow;
}

int PackageDatabase::GetPlatform(std::string& platform) {
    std::lock_guard guard(lock_);
    return _GetAppInfoText("SELECT platform FROM app_info", platform);
}

int PackageDatabase::GetBrand(std::string& brand) {
    std::lock_guard guard(lock_);
    return _GetAppInfoText("SELECT brand FROM app_info", brand);
}

// Succeeds when the select returns at least one row.
int PackageDatabase::_CheckAppInfoRow(const char* sql) {
    Command select(*this);
    _ClearError();
    if (select.Create(sql) && select.GetRow()) {
        return kOk;
    }
    if (_LastError() != 0) {
        return kQueryFailed;
    }
    TOV_LOG_ERROR(PackageDb, "Wrong number of records in app_info table.");
    return kAppInfoMissing;
}

int PackageDatabase::_SetAppInfoText(const char* checkSql, const char* updateSql,
                                     const char* parameter, const std::string& value) {
    if (!IsOpen()) {
        return kNotOpen;
    }
    // The row is checked first, because an UPDATE on an empty table succeeds without changing
    // anything.
    if (const int checked = _CheckAppInfoRow(checkSql); checked != kOk) {
        return checked;
    }
    Command update(*this);
    return update.Create(updateSql) && update.Bind(value, parameter) && update.Execute()
               ? kOk
               : kQueryFailed;
}

int PackageDatabase::SetVersion(const std::string& version) {
    std::lock_guard guard(lock_);
    return _SetAppInfoText("SELECT version FROM app_info", "UPDATE app_info SET version= :version",
                           ":version", version);
}

int PackageDatabase::SetPlatform(const std::string& platform) {
    std::lock_guard guard(lock_);
    return _SetAppInfoText("SELECT platform FROM app_info",
                           "UPDATE app_info SET platform= :platform", ":platform", platform);
}

int PackageDatabase::SetBrand(const std::string& brand) {
    std::lock_guard guard(lock_);
    return _SetAppInfoText("SELECT brand FROM app_info", "UPDATE app_info SET brand= :brand",
                           ":brand", brand);
}

int PackageDatabase::SetUpdaterState(int32_t state) {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        return kNotOpen;
    }
    if (const int checked = _CheckAppInfoRow("SELECT updater_state FROM app_info");
        checked != kOk) {
        return checked;
    }
    // The check above makes sure the update has a row to write.
    return _Run("UPDATE app_info SET updater_state= :state", {{":state", state}}) ? kOk
                                                                                 : kQueryFailed;
}

int PackageDatabase::SetApplicationFromInstalled() {
    std::lock_guard guard(lock_);
    if (!IsOpen()) {
        return kNotOpen;
    }
    Command select(*this);
    _ClearError();
    // Takes the version of the first application row that is not marked outdated.
    const char* const sql =
        "SELECT version FROM tov_packages WHERE type=? AND NOT outdated=1 LIMIT 1";
    if (!select.Create(sql) ||
        !select.Bind(int32_t{kTypeApplication}, 1)) {
        return kQueryFailed;
    }
    // No such row without an error is logged and returned as kNotOpen.
    if (!select.GetRow()) {
        if (_LastError() != 0) {
            return kQueryFailed;
        }
        TOV_LOG_ERROR(PackageDb, "No current application version found.");
        return kNotOpen;
    }
    const std::string version = select.GetText(0);
    select.Finalize();
    Command update(*this);
    // "WHERE 1" writes the version into every app_info row.
    return update.Create("UPDATE app_info SET version=? WHERE 1") && update.Bind(version, 1) &&
                   update.Execute()
               ? kOk
               : kQueryFailed;
}

}  // namespace updaterlib
