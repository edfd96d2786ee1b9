/*
 * Finds the package versions whose files an update folder cannot supply. A row counts as lacking
 * when its status still calls for reading from the source and any one of its files maps to no
 * regular file in the folder.
 */
#include "tools/curl_http/FolderPackages.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "updaterlib/Package.h"

namespace kestrova_wizard {

bool FolderLacks(const FolderSource& folder, const updaterlib::PackageRow& row) {
    // Nothing more of it is read from the source.
    if (row.status == updaterlib::kStatusInstalled || row.status == updaterlib::kStatusPrepared) {
        return false;
    }
    return std::any_of(row.files.begin(), row.files.end(),
                       [&folder](const updaterlib::PackageRow::File& file) {
                           // An empty path means the file's address leads out of the folder or is
                           // no plain relative path, so it counts as missing; a filesystem error
                           // does too, as is_regular_file then gives false.
                           const std::string path = folder.PathFor(file.sourcePath, {});
                           std::error_code ec;
                           return path.empty() || !std::filesystem::is_regular_file(path, ec);
                       });
}

std::set<int32_t> PackagesNotInFolder(const FolderSource& folder,
                                      const std::vector<updaterlib::PackageRow>& rows) {
    std::set<int32_t> lacking;
    for (const updaterlib::PackageRow& row : rows) {
        if (FolderLacks(folder, row)) lacking.insert(row.id);
    }
    return lacking;
}

}  // namespace kestrova_wizard
