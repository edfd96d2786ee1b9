#pragma once

// Which package versions an update folder (a mirror on a USB stick, a bundle) cannot give: one
// that is neither installed nor already downloaded, with a file the folder does not hold. A
// bundle holds the files of the packages it was made for only, while its catalogue lists all.

#include <cstdint>
#include <set>
#include <vector>

#include "tools/curl_http/FolderSource.h"
#include "updaterlib/PackageRecords.h"

namespace kestrova_wizard {

// Whether the folder lacks a file of the version.
bool FolderLacks(const FolderSource& folder, const updaterlib::PackageRow& row);

// The ids of the versions the folder lacks files of.
std::set<int32_t> PackagesNotInFolder(const FolderSource& folder,
                                      const std::vector<updaterlib::PackageRow>& rows);

}  // namespace kestrova_wizard
