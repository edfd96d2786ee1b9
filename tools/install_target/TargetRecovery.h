#pragma once

// Brings a target's files into agreement with its package database after an interrupted
// landing or removal (the program killed, the card pulled, the device gone). The target's
// database is the commit point of every package; the temporary names of TargetTempNames.h
// tell the recovery which package a file belongs to. The rules:
//
//   1. "<name>.<id>.tov-new~": when package <id> is recorded as installed and names <name>
//      among its files, its commit happened: renamed over <name>. Otherwise deleted.
//   2. "<name>.<id>.tov-old~": when package <id> is still recorded as installed with <name>,
//      its removal was not committed: renamed back to <name>. Otherwise deleted.
//   3. Any other name with one of the suffixes (a database or "package.dat" being written,
//      an unknown package id) is deleted.
//   4. Nothing else is touched: a file no package record names ("cvars.bin", the user's own
//      data) is never deleted, renamed or read.
//   5. An old version held on this computer ("held/<card id>/<id>/" in the working folder,
//      HeldCopies.h, settled after rules 1 to 3): when package <id> is still recorded as
//      installed and its copies were complete, each of its files missing on the target is
//      written back from the computer (through a temporary name). The held copies are then
//      dropped; copies never completed are dropped without touching the target.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "tools/install_target/InstallTarget.h"

namespace kestrova_wizard {

// Package id -> the comparable paths (ComparablePath) of its files, for the packages a
// database records as installed.
using InstalledFiles = std::map<int32_t, std::set<std::string>>;

// Reads a package database file without changing it. A missing file is an empty record;
// false when the file exists but cannot be read.
bool ReadInstalledFiles(const std::string& databasePath, InstalledFiles& installed);

struct RecoveryCounts {
    int finished = 0;  // rule 1 renames
    int undone = 0;    // rule 2 renames
    int deleted = 0;   // rules 1 to 3 deletions
    int failed = 0;    // operations that failed (logged)
    bool operator==(const RecoveryCounts&) const = default;
};

RecoveryCounts RecoverTarget(InstallTarget& files, const InstalledFiles& installed);

}  // namespace kestrova_wizard
