/*
 * Tests the relay's percent arithmetic, its rule of one pending update at a time, and its
 * collection by kind.
 */
#include "tools/kestrova_wizard/ui/dialogs/ProgressRelay.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrova_wizard::ui {
namespace {

TEST(ProgressRelayTest, PercentTruncatesAndBoundsTheShare) {
    struct Case {
        uint64_t done, total;
        int percent;
    };
    // The UINT64_MAX case needs the 128-bit product: done times 100 would overflow 64 bits, and
    // truncation gives 99 although the share is nearly whole. Both 2048 of 2048 and 3000 of 2048
    // give 100.
    for (const Case& c : {Case{1536, 2048, 75}, Case{0, 0, 0}, Case{5, 0, 0}, Case{3000, 2048, 100},
                          Case{2048, 2048, 100}, Case{2047, 2048, 99}, Case{1, 3, 33},
                          Case{UINT64_MAX - 1, UINT64_MAX, 99}, Case{uint64_t{1} << 62, uint64_t{1} << 63, 50}}) {
        EXPECT_EQ(ProgressRelay::Percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    }
}

TEST(ProgressRelayTest, OneUpdateIsQueuedUntilTheWindowTakesTheLatestCounts) {
    ProgressRelay relay;
    EXPECT_TRUE(relay.Store(1, 10));
    EXPECT_FALSE(relay.Store(2, 10));  // an update is already on its way
    EXPECT_FALSE(relay.Store(3, 10));
    // Take returns only the latest of the three stores and clears the pending flag, so the next
    // Store returns true.
    EXPECT_EQ(relay.Take(), (std::pair<uint64_t, uint64_t>{3, 10}));
    EXPECT_TRUE(relay.Store(4, 10));
}


// Two parts reporting side by side: neither's latest counts are lost to the other's.
TEST(ProgressRelayTest, EachKindKeepsItsLatestCountsUntilTaken) {
    ProgressRelay relay;
    const auto counts = [](uint32_t kind, uint64_t done) {
        ProgressRelay::Counts each;
        each.kind = kind;
        each.done = done;
        each.total = 100;
        return each;
    };
    EXPECT_TRUE(relay.Store(counts(3, 10)));
    EXPECT_FALSE(relay.Store(counts(1, 5)));
    EXPECT_FALSE(relay.Store(counts(3, 20)));
    const std::vector<ProgressRelay::Counts> taken = relay.TakeEachKind();
    ASSERT_EQ(taken.size(), 2u);
    // Kind 1 comes first because storing kind 3 again moved its entry to the end.
    EXPECT_EQ(taken[0].kind, 1u);
    EXPECT_EQ(taken[0].done, 5u);
    EXPECT_EQ(taken[1].kind, 3u);  // the latest last
    EXPECT_EQ(taken[1].done, 20u);
    EXPECT_TRUE(relay.Store(counts(1, 6)));
    // Only kinds stored since the last take come back.
    EXPECT_EQ(relay.TakeEachKind().size(), 1u);
}

}  // namespace
}  // namespace kestrova_wizard::ui
