// tovctl check: newer versions for the target used last, also while it is away.

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/tovctl/TovctlCheckFixture_test.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
namespace fs = std::filesystem;

TEST_F(TovctlCheckTest, ExitCodesTellWhetherTheLastTargetHasUpdatesEvenWhileItIsAway) {
    const Outcome none = Run({"check"});
    EXPECT_EQ(none.exit, 1) << "no target used yet";
    EXPECT_TRUE(Contains(none.err, "no target has been used")) << none.err;

    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    const Outcome current = Run({"check"});
    EXPECT_EQ(current.exit, 0) << current.out << current.err;
    EXPECT_TRUE(Contains(current.out, "No updates for NAVI_CARD.")) << current.out;

    // The card is taken out; a new edition of the map comes out.
    fs::rename(CardPath(), card_ / "away");
    const std::string working = ReadFile(data_ / "packages");
    repo_.AddMap("2.0", "map of Czechia, second edition");
    const Outcome newer = Run({"check"});
    EXPECT_EQ(newer.exit, 100) << newer.out << newer.err;
    EXPECT_TRUE(Contains(newer.out, "1 map update for NAVI_CARD:\n")) << newer.out;
    EXPECT_TRUE(Contains(newer.out, "map-cz")) << newer.out;
    EXPECT_TRUE(Contains(newer.out, "1.0 -> 2.0")) << newer.out;
    // Neither the card's database nor its copy as last seen changed.
    EXPECT_EQ(ReadFile(data_ / "packages"), working);
    EXPECT_EQ(InstalledIn(card_ / "away/Quorva GPS Navigation/packages"),
              (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));

    // The server cannot be reached: a failure, not "no updates".
    server_.Stop();
    EXPECT_EQ(Run({"check"}).exit, 1);
}

}  // namespace
}  // namespace tovctl
