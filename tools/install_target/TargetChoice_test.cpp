/*
 * Checks how a default install target is preselected from free sizes, and whether a drive has room
 * for a required size. A table of cases drives ChooseDefaultIndex, and each case's name labels its
 * failure output. A second test runs the same rules through ChooseDefaultTarget on LogicalDrive
 * values, then probes HasRoomFor and RoomUnknown at their edges.
 */
#include "tools/install_target/TargetChoice.h"

#include <gtest/gtest.h>

namespace kestrova_wizard {
namespace {

// Decimal megabytes, so 500 * kMB is 500,000,000 bytes.
constexpr uint64_t kMB = 1000 * 1000;

struct ChoiceCase {
    const char* name;
    std::vector<uint64_t> freeBytes;
    // Selects the rules for cards (false) or device volumes (true): with a required size and
    // several candidates with room, cards prefer the last and volumes the first.
    bool devices;
    uint64_t required;
    // nullopt only in the cases whose freeBytes is empty.
    std::optional<size_t> expected;
};

TEST(TargetChoice, PreselectionRules) {
    const ChoiceCase cases[] = {
        {"no required size: most free", {500 * kMB, 800 * kMB}, false, 0, 1},
        {"no required size: most free first", {800 * kMB, 500 * kMB}, false, 0, 0},
        {"no required size on devices: most free", {500 * kMB, 800 * kMB}, true, 0, 1},
        {"tie without required size: the later card", {500 * kMB, 500 * kMB}, false, 0, 1},
        {"tie without required size: the later volume", {500 * kMB, 500 * kMB}, true, 0, 1},
        {"both cards have room: the last", {800 * kMB, 500 * kMB}, false, 400 * kMB, 1},
        {"both volumes have room: the first", {500 * kMB, 800 * kMB}, true, 400 * kMB, 0},
        {"only the larger card has room", {500 * kMB, 800 * kMB, 300 * kMB}, false, 600 * kMB,
         1},
        {"room exactly", {600 * kMB}, false, 600 * kMB, 0},
        {"nothing has room: the first", {500 * kMB, 800 * kMB}, false, 900 * kMB, 0},
        {"nothing has room on devices: the first", {500 * kMB, 800 * kMB}, true, 900 * kMB, 0},
        {"no candidates", {}, false, 0, std::nullopt},
        {"no candidates with a size", {}, true, kMB, std::nullopt},
    };
    for (const ChoiceCase& c : cases) {
        EXPECT_EQ(ChooseDefaultIndex(c.freeBytes, c.devices, c.required), c.expected) << c.name;
    }
}

TEST(TargetChoice, DrivesAndRoom) {
    LogicalDrive small;
    small.freeBytes = 500 * kMB;
    small.totalBytes = 1000 * kMB;
    LogicalDrive large;
    large.freeBytes = 800 * kMB;
    large.totalBytes = 1000 * kMB;
    EXPECT_EQ(ChooseDefaultTarget({small, large}, 0), 1u);
    EXPECT_EQ(ChooseDefaultTarget({large, small}, 400 * kMB), 1u);
    // Preselected although it has no room; confirming it fails.
    EXPECT_EQ(ChooseDefaultTarget({small, large}, 900 * kMB), 0u);
    EXPECT_FALSE(HasRoomFor(small, 900 * kMB));
    // Free space is compared with the required size: 500 MB fits exactly, one byte more does not,
    // and zero fits.
    EXPECT_TRUE(HasRoomFor(small, 500 * kMB));
    EXPECT_FALSE(HasRoomFor(small, 500 * kMB + 1));
    EXPECT_TRUE(HasRoomFor(small, 0));
    LogicalDrive odd;  // more free than total (a quota that says otherwise)
    odd.freeBytes = 900 * kMB;
    odd.totalBytes = 100 * kMB;
    // Free space is not taken alone: 200 MB does not fit although 900 MB is reported free, because
    // total is only 100 MB.
    EXPECT_FALSE(HasRoomFor(odd, 200 * kMB));
    LogicalDrive unreported;  // no blocks reported at all: unknown, not none
    // A default LogicalDrive reports nothing, so its room counts as unknown, and HasRoomFor then
    // accepts even 900 MB.
    EXPECT_TRUE(RoomUnknown(unreported));
    EXPECT_TRUE(HasRoomFor(unreported, 900 * kMB));
    EXPECT_FALSE(RoomUnknown(small));
}

}  // namespace
}  // namespace kestrova_wizard
