/*
 * Turns a selection's orders into per-package room changes and plans them. RoomChangesOf pairs
 * each install with the same-name versions it replaces, whether they are ordered out or installed,
 * and keeps the other removals of installed versions as changes of their own. PlanRoom sorts the
 * changes, walks them once while tracking the target's running growth, and marks the updates whose
 * old files must be held on this computer. RoomRefusal and RoomSummary render a finished plan's
 * figures through RoomSizeText.
 */
#include "updaterlib/RoomPlan.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "quorvalib/localization/LocaleManager.h"

namespace updaterlib {
namespace {

using quorvalib::localization::FillIn;
using quorvalib::localization::Translated;

// Net bytes the change adds to the target: 400 over 100 gives 300, 100 over 400 gives -300, and a
// removal of 10 gives -10.
int64_t Growth(const RoomChange& change) {
    return change.removal ? -change.oldBytes : change.newBytes - change.oldBytes;
}

std::string FreeText(const FreeRoom& room) {
    if (!room.known) return Translated("ROOM_FREE_UNKNOWN", "free room not reported");
    return FillIn(Translated("ROOM_FREE", "%1 free"), {RoomSizeText(room.bytes)});
}

}  // namespace

std::vector<RoomChange> RoomChangesOf(const std::vector<PackageOrder>& orders,
                                      const std::vector<PackageRow>& rows) {
    // Orders whose id has no row are skipped in both passes; if two rows share an id, the last one
    // is kept.
    std::map<int32_t, const PackageRow*> byId;
    for (const PackageRow& row : rows) byId[row.id] = &row;
    std::vector<RoomChange> changes;
    // Old versions already claimed by an install, so each one counts against a single install and
    // is never also taken as a removal of its own.
    std::set<int32_t> paired;
    for (const PackageOrder& order : orders) {
        const auto found = byId.find(order.id);
        if (order.operation != kOperationInstall || found == byId.end()) continue;
        RoomChange change;
        change.id = order.id;
        change.newBytes = found->second->size;
        change.downloaded = found->second->status == kStatusPrepared;
        change.downloadBytes = found->second->downloadSize;
        const auto replace = [&](const PackageRow& old) {
            // The insert runs only for a different id with the same name. A false result means an
            // earlier install has already claimed this version, so it is neither listed nor
            // counted again.
            if (old.id == change.id || old.name != found->second->name ||
                !paired.insert(old.id).second) {
                return;
            }
            change.replaced.push_back(old.id);
            // A prepared version is only a download: the target holds the installed one.
            if (old.status == kStatusInstalled) change.oldBytes += old.size;
        };
        for (const PackageOrder& other : orders) {
            const auto old = byId.find(other.id);
            if (other.operation == kOperationUninstall && old != byId.end()) replace(*old->second);
        }
        // The installed version goes with an install of the same name also without its own
        // order (the database orders its removal; the wizard's grid does not show it).
        for (const PackageRow& row : rows) {
            // An installed version ordered out above is already in paired and is skipped here, so
            // its size is added only once.
            if (row.status == kStatusInstalled) replace(row);
        }
        changes.push_back(std::move(change));
    }
    // Only uninstalls of installed versions that no install claimed stand alone; an uninstall of a
    // prepared or available version adds no change.
    for (const PackageOrder& order : orders) {
        const auto found = byId.find(order.id);
        if (order.operation != kOperationUninstall || found == byId.end() ||
            paired.count(order.id) != 0 || found->second->status != kStatusInstalled) {
            continue;
        }
        RoomChange change;
        change.id = order.id;
        change.oldBytes = found->second->size;
        change.removal = true;
        changes.push_back(std::move(change));
    }
    return changes;
}

// Collects the replaced ids of each held change, in plan order; the result is empty when nothing
// is held.
std::vector<int32_t> RoomPlan::HeldVersions() const {
    std::vector<int32_t> versions;
    for (const RoomChange& change : order) {
        if (held.count(change.id) != 0) {
            versions.insert(versions.end(), change.replaced.begin(), change.replaced.end());
        }
    }
    return versions;
}

RoomPlan PlanRoom(std::vector<RoomChange> changes, FreeRoom target, FreeRoom computer) {
    RoomPlan plan;
    plan.target = target;
    plan.computer = computer;
    // Removals first, then by growth: what frees room goes before what takes it.
    std::stable_sort(changes.begin(), changes.end(), [](const RoomChange& a, const RoomChange& b) {
        // Removals come first, largest first since their growth is -oldBytes. Installs follow by
        // net bytes, with new packages and updates mixed: -300, then a new 50, then +100. The
        // stable sort keeps the caller's order for ties.
        if (a.removal != b.removal) return a.removal;
        return Growth(a) < Growth(b);
    });
    int64_t used = 0;  // taken on the target beyond what it has now, after each change
    int64_t peak = 0;
    uint64_t largestDownload = 0;  // in the working folder, a patch beside its output
    for (const RoomChange& change : changes) {
        if (!change.removal) {
            if (!change.downloaded) {
                // A negative downloadBytes means the whole package travels. Otherwise the smaller
                // of the two sizes travels, so a 10 MB download for a 10 MB package counts as
                // whole files.
                const int64_t travels = change.downloadBytes < 0
                                            ? change.newBytes
                                            : std::min(change.downloadBytes, change.newBytes);
                plan.downloadBytes += static_cast<uint64_t>(travels);
                // A patch is applied into the working folder beside itself.
                const bool patched = travels < change.newBytes;
                plan.patched = plan.patched || patched;
                // A 60 MB patch for a 700 MB package needs 760 MB in the working folder; an
                // unpatched download needs only its 700 MB.
                largestDownload = std::max(
                    largestDownload, static_cast<uint64_t>(change.newBytes + (patched ? travels : 0)));
            }
            const int64_t beside = used + change.newBytes;
            const bool besideFits = !target.known || beside <= static_cast<int64_t>(target.bytes);
            // A new package has no old files to hold, so when it does not fit, its full size goes
            // into peak and TargetFits fails. An unknown target always fits beside, so it never
            // holds anything.
            if (besideFits || change.oldBytes <= 0) {
                peak = std::max(peak, beside);
            } else {
                // The old version waits on this computer while the new one is written.
                plan.held.insert(change.id);
                // One package is held at a time: its copy goes right after its commit.
                plan.heldBytes =
                    std::max(plan.heldBytes, static_cast<uint64_t>(change.oldBytes));
                // The old files leave the target first, so only the growth counts: 800 over 700
                // gives 100, which still refuses a card with 50 free.
                peak = std::max(peak, used + change.newBytes - change.oldBytes);
            }
        }
        used += Growth(change);
    }
    plan.order = std::move(changes);
    plan.targetNeed = static_cast<uint64_t>(std::max<int64_t>(peak, 0));
    // A held 700 over 700 needs 700 of download plus 700 held, 1400 in all; a plan with nothing
    // held needs only its largest download.
    plan.computerNeed = largestDownload + plan.heldBytes;
    return plan;
}

std::string RoomSizeText(uint64_t bytes) {
    constexpr double kMega = 1024.0 * 1024.0;
    const double megabytes = static_cast<double>(bytes) / kMega;
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    } else if (megabytes < 10.0) {
        std::snprintf(text, sizeof text, "%.1f MB", megabytes);
    } else if (megabytes < 1024.0) {
        std::snprintf(text, sizeof text, "%.0f MB", megabytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", megabytes / 1024.0);
    }
    return text;
}

std::string RoomRefusal(const RoomPlan& plan, OutcomeTarget where) {
    // The target is checked first, so a plan short on both places reports only the target.
    if (!plan.TargetFits()) {
        const std::string need = RoomSizeText(plan.targetNeed);
        const std::string free = RoomSizeText(plan.target.bytes);
        if (where == OutcomeTarget::kDevice) {
            return FillIn(Translated("ROOM_REFUSED_DEVICE",
                                     "needs %1 on the device, %2 free; remove packages or "
                                     "choose another volume"),
                          {need, free});
        }
        return FillIn(Translated("ROOM_REFUSED_CARD", "needs %1 on the card, %2 free; remove "
                                                      "packages or choose a larger card"),
                      {need, free});
    }
    if (!plan.ComputerFits()) {
        const std::string need = RoomSizeText(plan.computerNeed);
        const std::string free = RoomSizeText(plan.computer.bytes);
        // A held update gets its own text because its old copy, and not just the downloads, takes
        // the computer's room: 700 over 700 needs 1400 MB, shown as 1.4 GB.
        if (!plan.held.empty()) {
            return FillIn(Translated("ROOM_REFUSED_HOLD",
                                     "needs %1 on this computer (the downloads and the old "
                                     "version held while the target cannot), %2 free; free "
                                     "room on this computer"),
                          {need, free});
        }
        return FillIn(Translated("ROOM_REFUSED_COMPUTER",
                                 "needs %1 on this computer for the downloads, %2 free; free "
                                 "room on this computer"),
                      {need, free});
    }
    return {};
}

std::string RoomSummary(const RoomPlan& plan, OutcomeTarget where) {
    const std::string target = RoomSizeText(plan.targetNeed);
    const std::string computer = RoomSizeText(plan.computerNeed);
    std::string summary =
        where == OutcomeTarget::kDevice
            ? FillIn(Translated("ROOM_NEEDS_DEVICE",
                                "Needs %1 on the device (%2), %3 on this computer (%4)"),
                     {target, FreeText(plan.target), computer, FreeText(plan.computer)})
            : FillIn(Translated("ROOM_NEEDS_CARD",
                                "Needs %1 on the card (%2), %3 on this computer (%4)"),
                     {target, FreeText(plan.target), computer, FreeText(plan.computer)});
    // The download figure appears only when some download is a patch; whole-file downloads are not
    // stated apart from the room.
    if (plan.patched) {
        summary += FillIn(Translated("ROOM_DOWNLOAD", "; %1 to download"),
                          {RoomSizeText(plan.downloadBytes)});
    }
    return summary;
}

}  // namespace updaterlib
