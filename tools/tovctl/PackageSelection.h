#pragma once

// Turns the package names of an install or remove command into package orders, the way the
// wizard's package grid marks them.

#include <cstdint>
#include <string>
#include <vector>

#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageRecords.h"

namespace tovctl {

using updaterlib::PackageRow;
using updaterlib::ReadPackageRows;

struct Selection {
    std::vector<updaterlib::PackageOrder> orders;
    std::vector<std::string> notes;  // what was added or skipped, for the user
};

// Orders "-1" below 0 when a is lower than b: dot-separated parts, numbers compared as
// numbers, other parts as text.
int CompareVersions(const std::string& a, const std::string& b);

// NAME[@VERSION] specs: the named version (or the highest offered), plus the highest offered
// version of every mandatory package; each gets operation 4 unless already installed, and any
// other installed or prepared version of the same name gets operation 2. False with a message
// when a name or version is not in the database.
bool SelectInstall(const std::vector<PackageRow>& rows, const std::vector<std::string>& specs,
                   Selection& selection, std::string& error);

// The installed packages the server offers a newer version of: the newest offered version of
// each, with the installed one, by name.
struct Update {
    const PackageRow* installed = nullptr;
    const PackageRow* newest = nullptr;
};
std::vector<Update> FindUpdates(const std::vector<PackageRow>& rows);

// Every installed or prepared version of the named packages gets operation 2. False with a
// message when a name has none.
bool SelectRemove(const std::vector<PackageRow>& rows, const std::vector<std::string>& names,
                  Selection& selection, std::string& error);

}  // namespace tovctl
