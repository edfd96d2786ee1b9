#pragma once

// Whether a change of packages fits, planned before the first byte is downloaded, and the
// order that keeps the peak need on the target low:
//   1. removals (they only free room);
//   2. updates, those that shrink first (most freed first);
//   3. new packages, smallest first.
// An update whose new files do not fit beside the old ones at its turn has its old files held
// on this computer while the target cannot: removed from the target before the new ones are
// written, so it needs only the growth on the target and the old size on the computer. Each
// package is held only while it lands (its copy goes right after its commit), so the computer
// needs the downloads and the largest held copy, never the sum of them.
//
//   RoomPlan plan = PlanRoom(changes, targetRoom, computerRoom);
//   if (!plan.Fits()) refuse(RoomRefusal(plan, OutcomeTarget::kCard));
//
// Sizes are the catalogue's package sizes; the download may be patches (DownloadSize). A room
// that is not known (a FAT card through FUSE reports no size) is never the reason for a
// refusal: the copy itself then tells a full card.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageOutcome.h"
#include "updaterlib/PackageRecords.h"

namespace updaterlib {

struct FreeRoom {
    bool known = false;
    uint64_t bytes = 0;
};

// One package's change: an install (newBytes, and oldBytes when it replaces an installed
// version), or a removal (newBytes 0, oldBytes the removed version's size).
struct RoomChange {
    int32_t id = 0;                // the package installed, or the one removed
    std::vector<int32_t> replaced;  // with an install: the versions it replaces
    int64_t newBytes = 0;
    int64_t oldBytes = 0;
    bool removal = false;
    bool downloaded = false;  // its download is already in the working folder
    int64_t downloadBytes = -1;  // what the network carries (less with patches); -1: newBytes
};

struct RoomPlan {
    std::vector<RoomChange> order;  // the changes in the order they are made
    std::set<int32_t> held;         // installs whose old files go through this computer
    FreeRoom target;
    FreeRoom computer;
    uint64_t targetNeed = 0;    // the peak the target needs beyond what it has, in that order
    // The largest download (a patch beside its output) plus the largest held copy (one is
    // held at a time): each package lands as soon as it is downloaded and a download waits
    // while the working folder is short.
    uint64_t computerNeed = 0;
    uint64_t heldBytes = 0;      // the largest old version held (one is held at a time)
    uint64_t downloadBytes = 0;  // what the network carries
    bool patched = false;        // some download is patches rather than whole files

    bool TargetFits() const { return !target.known || targetNeed <= target.bytes; }
    bool ComputerFits() const { return !computer.known || computerNeed <= computer.bytes; }
    bool Fits() const { return TargetFits() && ComputerFits(); }
    // The installed versions the held installs replace.
    std::vector<int32_t> HeldVersions() const;
};

// The changes of a selection's orders: an install with the removals of the same name it
// replaces (those ordered, and the installed version, ordered or not), and the other
// removals on their own.
std::vector<RoomChange> RoomChangesOf(const std::vector<PackageOrder>& orders,
                                      const std::vector<PackageRow>& rows);

RoomPlan PlanRoom(std::vector<RoomChange> changes, FreeRoom target, FreeRoom computer);

// Sizes as the user reads them: "210 MB", "1.3 GB".
std::string RoomSizeText(uint64_t bytes);

// Why a plan that does not fit is refused, with the figures (translated):
// "needs 1.3 GB on the card, 1.2 GB free; remove packages or choose a larger card".
std::string RoomRefusal(const RoomPlan& plan, OutcomeTarget where);

// What the plan needs where (translated): "Needs 210 MB on the card (1.2 GB free), 700 MB on
// this computer (35 GB free)", and "; 63 MB to download" when patches make the download
// smaller. A room not known is said so.
std::string RoomSummary(const RoomPlan& plan, OutcomeTarget where);

}  // namespace updaterlib
