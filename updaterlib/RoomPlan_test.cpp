/*
 * Checks PlanRoom, the texts built from a plan, and RoomChangesOf, using small changes sized in
 * whole MB by the helpers below. A table of cases checks the target's peak need, the computer's
 * need, the held ids and Fits() together. The other tests check the order of changes, the refusal
 * and summary texts with their figures, how patches change the download but not the room, and how
 * installs absorb installed versions of their name.
 */
#include "updaterlib/RoomPlan.h"

#include <gtest/gtest.h>

namespace updaterlib {
namespace {

constexpr int64_t kMB = 1024 * 1024;

// With oldMB left at 0 this is a new package, which PlanRoom never holds.
RoomChange Install(int32_t id, int64_t newMB, int64_t oldMB = 0) {
    RoomChange change;
    change.id = id;
    change.newBytes = newMB * kMB;
    change.oldBytes = oldMB * kMB;
    return change;
}

// A removal carries only oldBytes, so its growth is minus that size.
RoomChange Removal(int32_t id, int64_t oldMB) {
    RoomChange change;
    change.id = id;
    change.oldBytes = oldMB * kMB;
    change.removal = true;
    return change;
}

// An update whose download is patches of `patchMB`.
RoomChange Patched(int32_t id, int64_t newMB, int64_t oldMB, int64_t patchMB) {
    RoomChange change = Install(id, newMB, oldMB);
    change.downloadBytes = patchMB * kMB;
    return change;
}

// A measured room in MB; FreeRoom{} stands for a room that was not reported.
FreeRoom Free(int64_t mb) { return {true, static_cast<uint64_t>(mb * kMB)}; }

TEST(RoomPlanTest, PlansThePeakNeedAndWhatIsHeldOnTheComputer) {
    // Needs are given in MB; fits is Fits() over both rooms together.
    struct Case {
        const char* what;
        std::vector<RoomChange> changes;
        FreeRoom target;
        FreeRoom computer;
        int64_t targetNeedMB;
        int64_t computerNeedMB;
        std::set<int32_t> held;
        bool fits;
    };
    // Traces: 700 over 700 on 500 free does not fit beside, so it is held with target 0 and
    // computer 700 + 700 = 1400. In the removal case the removal runs first (used -200), so the
    // 600 MB package then needs 400. In the shrinking case, 100 over 400 runs first (peak 100,
    // used -300), then 400 over 100 lands at 100.
    const Case cases[] = {
        {"a new package that fits", {Install(1, 300)}, Free(500), Free(1000), 300, 300, {}, true},
        {"a new package too big", {Install(1, 700)}, Free(500), Free(1000), 700, 700, {}, false},
        {"an update beside the old version", {Install(2, 300, 300)}, Free(500), Free(1000), 300,
         300, {}, true},
        {"a same-size update of a full card holds the old one",
         {Install(2, 700, 700)}, Free(500), Free(2000), 0, 1400, {2}, true},
        {"growing past the card even held", {Install(2, 800, 700)}, Free(50), Free(2000), 100,
         1500, {2}, false},
        {"no room on the computer for the held copy", {Install(2, 700, 700)}, Free(500),
         Free(1000), 0, 1400, {2}, false},
        {"a removal first makes room for a new package",
         {Install(3, 600), Removal(4, 200)}, Free(500), Free(1000), 400, 600, {}, true},
        {"the shrinking update goes before the growing one",
         {Install(5, 400, 100), Install(6, 100, 400)}, Free(100), Free(1000), 100, 400, {},
         true},
        {"downloads that land one by one need room for the largest only",
         {Install(1, 300), Install(2, 500), Install(3, 200)}, Free(2000), Free(600), 1000, 500,
         {}, true},
        {"a download larger than the computer's room", {Install(1, 300), Install(2, 700)},
         Free(2000), Free(600), 1000, 700, {}, false},
        {"room not known: tried as today", {Install(1, 7000, 700)}, FreeRoom{}, Free(10000),
         7000, 7000, {}, true},
        {"the computer's room not known", {Install(2, 700, 700)}, Free(500), FreeRoom{}, 0,
         1400, {2}, true},
        {"a patch is applied beside itself on the computer", {Patched(2, 700, 700, 60)},
         Free(800), Free(1000), 700, 760, {}, true},
        {"a patched update held: the patch, its output and the old copy", {Patched(2, 700, 700, 60)},
         Free(500), Free(1400), 0, 1460, {2}, false},
        // One held at a time: the computer needs the largest download and the
        // largest old version.
        {"two full-card updates held one after the other",
         {Install(7, 300, 300), Install(8, 400, 400)}, Free(250), Free(1300), 0, 800, {7, 8},
         true},
        {"no room for the largest held copy", {Install(7, 300, 300), Install(8, 400, 400)},
         Free(250), Free(750), 0, 800, {7, 8}, false},
    };
    // SCOPED_TRACE tags every failure below with the case's text, since all cases share one test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RoomPlan plan = PlanRoom(c.changes, c.target, c.computer);
        // Needs are compared in exact bytes, so every MB figure here must come out whole.
        EXPECT_EQ(plan.targetNeed, static_cast<uint64_t>(c.targetNeedMB * kMB));
        EXPECT_EQ(plan.computerNeed, static_cast<uint64_t>(c.computerNeedMB * kMB));
        EXPECT_EQ(plan.held, c.held);
        EXPECT_EQ(plan.Fits(), c.fits);
    }
}

TEST(RoomPlanTest, OrdersRemovalsThenByGrowth) {
    // Growths are +50, -300, removal -10 and +100, so the removal leads, then -300, +50 and +100:
    // the new package goes before the growing update.
    const RoomPlan plan = PlanRoom({Install(1, 50), Install(2, 100, 400), Removal(3, 10),
                                    Install(4, 300, 200)},
                                   Free(1000), Free(1000));
    std::vector<int32_t> ids;
    for (const RoomChange& change : plan.order) ids.push_back(change.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 2, 1, 4}));
}

TEST(RoomPlanTest, RefusalsCarryTheFigures) {
    const int64_t kGB = 1024;
    // 1331 MB needed against 1253 MB free: 1331/1024 reads as 1.3 GB and 1253/1024 as 1.2 GB,
    // while the computer's 102400 MB reads as 100.0 GB.
    RoomPlan plan = PlanRoom({Install(1, 1331)}, Free(kGB + 229), Free(100 * kGB));
    // The expected texts are the fallback strings passed to Translated in RoomPlan.cpp.
    EXPECT_EQ(RoomRefusal(plan, OutcomeTarget::kCard),
              "needs 1.3 GB on the card, 1.2 GB free; remove packages or choose a larger card");
    EXPECT_EQ(RoomSummary(plan, OutcomeTarget::kCard),
              "Needs 1.3 GB on the card (1.2 GB free), 1.3 GB on this computer (100.0 GB free)");
    // Held, the target needs 0 and fits, so the refusal is the computer's: 700 + 700 = 1400 MB,
    // shown as 1.4 GB, against 900 MB.
    plan = PlanRoom({Install(2, 700, 700)}, Free(500), Free(900));
    EXPECT_EQ(RoomRefusal(plan, OutcomeTarget::kDevice),
              "needs 1.4 GB on this computer (the downloads and the old version held while the "
              "target cannot), 900 MB free; free room on this computer");
    // An unknown card never refuses, so the 210 MB download against 5 MB is what refuses; 5 MB is
    // under 10 MB and shows one decimal.
    plan = PlanRoom({Install(1, 210)}, FreeRoom{}, Free(5));
    EXPECT_EQ(RoomSummary(plan, OutcomeTarget::kCard),
              "Needs 210 MB on the card (free room not reported), 210 MB on this computer (5.0 "
              "MB free)");
    EXPECT_EQ(RoomRefusal(plan, OutcomeTarget::kCard),
              "needs 210 MB on this computer for the downloads, 5.0 MB free; free room on this "
              "computer");
}

// Patches travel instead of whole files: the download is said apart from the room.
TEST(RoomPlanTest, PatchesMakeTheDownloadSmallerNotTheRoom) {
    // 63 MB of patches plus 10 MB whole make 73 MB to download. The computer needs 1434 + 63 =
    // 1497 MB, shown as 1.5 GB, and the card 1434 MB, shown as 1.4 GB.
    RoomPlan plan = PlanRoom({Patched(1, 1434, 1434, 63), Install(2, 10)}, Free(3000), Free(5000));
    EXPECT_EQ(plan.downloadBytes, static_cast<uint64_t>(73 * kMB));
    EXPECT_TRUE(plan.patched);
    EXPECT_EQ(RoomSummary(plan, OutcomeTarget::kCard),
              "Needs 1.4 GB on the card (2.9 GB free), 1.5 GB on this computer (4.9 GB free); "
              "73 MB to download");
    // A download already in the working folder travels no more; a patch no smaller than its
    // package is no patch.
    RoomChange ready = Patched(1, 1434, 1434, 63);
    ready.downloaded = true;
    // The prepared update adds no download, and the 10 MB patch of a 10 MB package travels whole,
    // so 10 MB is downloaded and nothing counts as patched.
    plan = PlanRoom({ready, Patched(2, 10, 0, 10)}, Free(3000), Free(5000));
    EXPECT_EQ(plan.downloadBytes, static_cast<uint64_t>(10 * kMB));
    EXPECT_FALSE(plan.patched);
    EXPECT_EQ(RoomSummary(plan, OutcomeTarget::kDevice),
              "Needs 1.4 GB on the device (2.9 GB free), 10 MB on this computer (4.9 GB free)");
}

// An install replaces the installed version of its name whether or not the selection orders
// its removal (the wizard's grid shows only what can be installed), once; a prepared version
// replaced is only a download; other removals stand alone.
TEST(RoomPlanTest, AnInstallReplacesTheInstalledVersionOrderedOrNot) {
    const auto row = [](int32_t id, const char* name, int32_t status, int64_t mb) {
        PackageRow r;
        r.id = id;
        r.name = name;
        r.status = status;
        r.size = mb * kMB;
        r.downloadSize = r.size;
        return r;
    };
    const std::vector<PackageRow> rows = {
        row(1, "cz", kStatusInstalled, 700),  row(2, "cz", kStatusAvailable, 720),
        row(3, "de", kStatusInstalled, 500),  row(4, "de", kStatusPrepared, 400),
        row(5, "de", kStatusAvailable, 450),  row(6, "at", kStatusInstalled, 100),
    };
    for (const bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "removals ordered" : "removals implied");
        // Installing 2 and 5 replaces 1 and 3 by name whether or not their removals are ordered.
        // With the removals ordered, 4 is replaced too, but being prepared it adds nothing to
        // oldBytes.
        std::vector<PackageOrder> orders = {{2, kOperationInstall}, {5, kOperationInstall},
                                            {6, kOperationUninstall}};
        if (ordered) {
            orders.push_back({1, kOperationUninstall});
            orders.push_back({4, kOperationUninstall});
            orders.push_back({3, kOperationUninstall});
        }
        const std::vector<RoomChange> changes = RoomChangesOf(orders, rows);
        // ASSERT ends the test on a wrong count, keeping the indexes below in range; 1, 3 and 4 go
        // to installs, leaving only 6 to stand alone.
        ASSERT_EQ(changes.size(), 3u);
        EXPECT_EQ(changes[0].id, 2);
        EXPECT_EQ(changes[0].replaced, std::vector<int32_t>{1});
        EXPECT_EQ(changes[0].oldBytes, 700 * kMB);
        EXPECT_EQ(changes[1].id, 5);
        // Compared as sets, because replaced follows the uninstall orders and so lists 4 before 3.
        EXPECT_EQ(std::set<int32_t>(changes[1].replaced.begin(), changes[1].replaced.end()),
                  (ordered ? std::set<int32_t>{3, 4} : std::set<int32_t>{3}));
        EXPECT_EQ(changes[1].oldBytes, 500 * kMB);
        EXPECT_TRUE(changes[2].removal);
        EXPECT_EQ(changes[2].id, 6);
        EXPECT_EQ(changes[2].oldBytes, 100 * kMB);
    }
}

}  // namespace
}  // namespace updaterlib
