#include "updaterlib/RoomPlan.h"

#include <gtest/gtest.h>

namespace updaterlib {
namespace {

constexpr int64_t kMB = 1024 * 1024;

RoomChange Install(int32_t id, int64_t newMB, int64_t oldMB = 0) {
    RoomChange change;
    change.id = id;
    change.newBytes = newMB * kMB;
    change.oldBytes = oldMB * kMB;
    return change;
}

RoomChange Removal(int32_t id, int64_t oldMB) {
    RoomChange change;
    change.id = id;
    change.oldBytes = oldMB * kMB;
    change.removal = true;
    return change;
}

FreeRoom Free(int64_t mb) { return {true, static_cast<uint64_t>(mb * kMB)}; }

TEST(RoomPlanTest, PlansThePeakNeedAndWhatIsHeldOnTheComputer) {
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
         {Install(5, 400, 100), Install(6, 100, 400)}, Free(100), Free(1000), 100, 500, {},
         true},
        {"room not known: tried as today", {Install(1, 7000, 700)}, FreeRoom{}, Free(10000),
         7000, 7000, {}, true},
        {"the computer's room not known", {Install(2, 700, 700)}, Free(500), FreeRoom{}, 0,
         1400, {2}, true},
        // One held at a time: the computer needs the downloads and the largest old version.
        {"two full-card updates held one after the other",
         {Install(7, 300, 300), Install(8, 400, 400)}, Free(250), Free(1300), 0, 1100, {7, 8},
         true},
        {"no room for the largest held copy", {Install(7, 300, 300), Install(8, 400, 400)},
         Free(250), Free(1050), 0, 1100, {7, 8}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RoomPlan plan = PlanRoom(c.changes, c.target, c.computer);
        EXPECT_EQ(plan.targetNeed, static_cast<uint64_t>(c.targetNeedMB * kMB));
        EXPECT_EQ(plan.computerNeed, static_cast<uint64_t>(c.computerNeedMB * kMB));
        EXPECT_EQ(plan.held, c.held);
        EXPECT_EQ(plan.Fits(), c.fits);
    }
}

TEST(RoomPlanTest, OrdersRemovalsThenByGrowth) {
    const RoomPlan plan = PlanRoom({Install(1, 50), Install(2, 100, 400), Removal(3, 10),
                                    Install(4, 300, 200)},
                                   Free(1000), Free(1000));
    std::vector<int32_t> ids;
    for (const RoomChange& change : plan.order) ids.push_back(change.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 2, 1, 4}));
}

TEST(RoomPlanTest, RefusalsCarryTheFigures) {
    const int64_t kGB = 1024;
    RoomPlan plan = PlanRoom({Install(1, 1331)}, Free(kGB + 229), Free(100 * kGB));
    EXPECT_EQ(RoomRefusal(plan, OutcomeTarget::kCard),
              "needs 1.3 GB on the card, 1.2 GB free; remove packages or choose a larger card");
    EXPECT_EQ(RoomSummary(plan, OutcomeTarget::kCard),
              "Needs 1.3 GB on the card (1.2 GB free), 1.3 GB on this computer (100.0 GB free)");
    plan = PlanRoom({Install(2, 700, 700)}, Free(500), Free(900));
    EXPECT_EQ(RoomRefusal(plan, OutcomeTarget::kDevice),
              "needs 1.4 GB on this computer (the downloads and the old version held while the "
              "target cannot), 900 MB free; free room on this computer");
    plan = PlanRoom({Install(1, 210)}, FreeRoom{}, Free(5));
    EXPECT_EQ(RoomSummary(plan, OutcomeTarget::kCard),
              "Needs 210 MB on the card (free room not reported), 210 MB on this computer (5.0 "
              "MB free)");
    EXPECT_EQ(RoomRefusal(plan, OutcomeTarget::kCard),
              "needs 210 MB on this computer for the downloads, 5.0 MB free; free room on this "
              "computer");
}

}  // namespace
}  // namespace updaterlib
