#pragma once

// What a package database records, as the layers above the updater read it (tovctl's
// package selection and verify, the recovery of a target), and the changes they make to the
// record. The schema's queries stay here, beside the database.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace updaterlib {

class PackageDatabase;

struct InstalledFile {
    int32_t id = -1;
    std::string targetDir;  // as recorded; may be empty
    std::string filePath;
    std::string md5;        // 32 lower-case hexadecimal digits; empty when none is recorded

    // target_dir/file_path, for the user.
    std::string Relative() const;
};

struct InstalledPackage {
    int32_t id = -1;
    std::string name;
    std::string version;
    std::vector<InstalledFile> files;
};

// The packages recorded as installed, by name, each with its files; only those of `ids` when
// it is not empty. False on a database failure.
bool ReadInstalledPackages(updaterlib::PackageDatabase& database,
                           std::vector<InstalledPackage>& packages,
                           const std::vector<int32_t>& ids = {});

// One package version of the database.
struct PackageRow {
    int32_t id = -1;
    std::string name;
    std::string version;
    std::string displayName;
    int32_t status = 0;
    int32_t type = 0;
    bool mandatory = false;
    bool outdated = false;  // no longer offered by the server
    int64_t size = 0;
    int64_t downloadSize = 0;  // what installing it downloads, given what is installed
    std::vector<int32_t> groups;
    struct File {
        std::string sourcePath;  // its download address
        std::string md5;
    };
    std::vector<File> files;
};

// Every package version of the database, ordered by name and id, with its download
// (ReadDownloadSizes); false on a database failure.
bool ReadPackageRows(PackageDatabase& database, std::vector<PackageRow>& rows);

// Package id -> "target_dir/file_path" of each of its files, for the packages the database
// file records as installed; the file is opened read-only and never changed. A missing file
// is an empty record; false when the file exists but cannot be read.
bool ReadInstalledFilePaths(const std::string& databasePath,
                            std::map<int32_t, std::vector<std::string>>& paths);

// Makes the packages installable again, so that the normal install path downloads, checks and
// places every file of theirs once more: each becomes available with its files not
// downloaded, in one database transaction. False (nothing changed) on a database failure.
bool MarkForReinstall(PackageDatabase& database, const std::vector<int32_t>& ids);

// Those of the packages that are no longer recorded as installed are again, with their files
// (after a reinstallation that did not go through). False on a database failure.
bool MarkInstalledAgain(PackageDatabase& database, const std::vector<int32_t>& ids);

}  // namespace updaterlib
