#pragma once

// The old version of a package held on this computer while the target cannot hold it next to
// the new one. Its files are read back from the target into the working folder and checked
// against their recorded digests; only once every copy is whole (a "complete" mark written
// last) are they removed from the target. The new version is then written and committed as
// any other and the copies dropped; Settle afterwards (and the recovery when the target is next opened) puts the held
// files back when the old version is still recorded as installed, and drops the copies.
//
// Held copies live in "<working folder>/held/<card id>/<package id>/<target path>". The card
// id is a random name kept in the installation folder ("tov-card.id"), written the first time
// a copy is held: a card is known by it wherever it is mounted, and a copy held from one card
// is never written to another.

#include <cstdint>
#include <string>

#include "tools/install_target/InstallTarget.h"
#include "tools/install_target/TargetRecovery.h"
#include "updaterlib/PackageRecords.h"

namespace kestrova_wizard {

class HeldCopies {
public:
    static constexpr char kCardIdName[] = "tov-card.id";

    HeldCopies(std::string workDir, InstallTarget& target);

    // Reads the package's files back, checks them, then removes them from the target. False
    // with a reason (the target is then unchanged, or the recovery can put every file back).
    bool Hold(const updaterlib::InstalledPackage& package, std::string& reason);

    // The package's copies are dropped (its new version is committed). False when some stay.
    bool Drop(int32_t packageId);

    struct Counts {
        int putBack = 0;  // files written back to the target
        int dropped = 0;  // held packages dropped
        int failed = 0;   // operations that failed (logged)
    };
    // Packages still recorded in `installed` get their missing files back from the held
    // copies; every held copy of this target is then dropped (a copy that could not be put
    // back is kept for the next try).
    Counts Settle(const InstalledFiles& installed);

private:
    // The target's id; with `create`, one is made and written when it has none. Empty when
    // there is none (or it cannot be read or written).
    std::string CardId(bool create);
    std::string Folder(const std::string& cardId, int32_t packageId) const;

    const std::string workDir_;
    InstallTarget& target_;
};

}  // namespace kestrova_wizard
