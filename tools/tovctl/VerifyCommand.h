#pragma once

// tovctl verify: reads every file of every installed package on the target, compares it with
// the MD5 digest its record holds and lists the missing and damaged files by package.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/install_target/InstallTarget.h"
#include "updaterlib/PackageRecords.h"

namespace updaterlib {
class PackageDatabase;
}

namespace tovctl {

using updaterlib::InstalledFile;
using updaterlib::InstalledPackage;
using updaterlib::MarkForReinstall;
using updaterlib::MarkInstalledAgain;
using updaterlib::ReadInstalledPackages;

class ProgressDisplay;

enum class FileState {
    kWhole,
    kMissing,
    kDamaged,     // its digest differs from the record
    kUnreadable,  // there, but reading it failed
    kNotRegular,  // a folder or a symbolic link where the file belongs
    kUnsafe,      // its recorded path leads out of the installation folder: never read
};

// "missing", "damaged", ...
const char* FileStateText(FileState state);

struct PackageFindings {
    int32_t id = -1;
    std::string name;
    std::string version;
    size_t files = 0;
    std::vector<std::pair<std::string, FileState>> problems;  // relative path, state
};

struct VerifyReport {
    size_t packages = 0;
    size_t files = 0;
    bool cancelled = false;
    std::vector<PackageFindings> damaged;  // packages with at least one problem, by name

    bool Whole() const { return damaged.empty() && !cancelled; }
    std::vector<int32_t> DamagedIds() const;
};

class VerifyCommand {
public:
    // `stopRequested` is asked between reads; true ends the check (the report says so).
    VerifyCommand(kestrova_wizard::InstallTarget& target, ProgressDisplay& progress,
                  std::function<bool()> stopRequested);

    VerifyReport Run(const std::vector<InstalledPackage>& packages);

    // Files whose content is the navigation application's to change: only their presence
    // is checked.
    static bool IsRewrittenByTheApplication(const InstalledFile& file);

private:
    // Both recorded parts stay inside the installation folder.
    static bool IsSafe(const InstalledFile& file);
    FileState _Check(const InstalledFile& file, uint64_t before, uint64_t total, bool& stopped);
    uint64_t _Weight(const InstalledFile& file);

    kestrova_wizard::InstallTarget& target_;
    ProgressDisplay& progress_;
    const std::function<bool()> stopRequested_;
};

// The report for the user: the damaged packages with their files, then a summary line.
void PrintReport(std::FILE* out, const VerifyReport& report, bool repairing);

}  // namespace tovctl
