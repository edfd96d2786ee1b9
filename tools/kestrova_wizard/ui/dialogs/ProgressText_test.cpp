/*
 * Tests TransferRate's sliding measurement and ProgressLine's full text in English and Czech,
 * loading each case's language before formatting.
 */
#include "tools/kestrova_wizard/ui/dialogs/ProgressText.h"

#include <gtest/gtest.h>

#include "tools/kestrova_wizard/ui/dialogs/TransferRate.h"
#include "tools/kestrova_wizard/ui/testing/UiTest.h"

namespace kestrova_wizard::ui {
namespace {

// Sizes are multiples of 1024 × 1024 bytes, so whole megabytes print as whole numbers.
constexpr uint64_t kMB = 1024 * 1024;

// Add takes a time in milliseconds and a byte count: 8 MB after 2000 ms gives 4 MB/s.
TEST(TransferRateTest, MeasuresOverTheLastSecondsAndWaitsBeforeTellingTheTimeLeft) {
    TransferRate rate;
    rate.Add(0, 0);
    rate.Add(500, 2 * kMB);
    EXPECT_FALSE(rate.BytesPerSecond());  // half a second says nothing yet
    rate.Add(2000, 8 * kMB);
    ASSERT_TRUE(rate.BytesPerSecond());
    EXPECT_DOUBLE_EQ(*rate.BytesPerSecond(), 4.0 * kMB);
    EXPECT_FALSE(rate.SecondsLeft(100 * kMB));  // not stable before three seconds
    rate.Add(4000, 16 * kMB);
    ASSERT_TRUE(rate.SecondsLeft(100 * kMB));
    EXPECT_EQ(*rate.SecondsLeft(100 * kMB), 21);  // 84 MB at 4 MB/s

    // The window slides: a stall of the last seconds shows, the fast start is forgotten.
    rate.Add(9000, 17 * kMB);
    rate.Add(10000, 17 * kMB);
    ASSERT_TRUE(rate.BytesPerSecond());
    // Only 1 MB more arrived between 4000 and 10000 ms, so the measured speed drops below 1 MB/s.
    EXPECT_LT(*rate.BytesPerSecond(), 1.0 * kMB);

    // A count that goes back starts over.
    rate.Add(11000, 1 * kMB);
    EXPECT_FALSE(rate.BytesPerSecond());
}

TEST(ProgressTextTest, SizesSpeedAndTimeLeftInBothLanguages) {
    struct Case {
        int lcid;
        uint64_t done, total;
        std::optional<double> speed;
        std::optional<int64_t> left;
        const char* line;
    };
    // 4.2 MB/s, shown with one decimal because it is below 10.
    const double speed = 4.2 * kMB;
    // The cases cover the unit switch (3072 MB as 3.0 GB, 9000 MB as 8.8 GB), KB/s below 1 MB/s,
    // each Czech plural form (1 minuta, 2 minuty, 6 minut), hours past 60 minutes, and a missing
    // speed and time.
    for (const Case& c : {
             Case{testing::kEnglish, 312 * kMB, 661 * kMB, speed, 125,
                  "312 of 661 MB \u00b7 4.2 MB/s \u00b7 about 2 minutes left"},
             Case{testing::kCzech, 312 * kMB, 661 * kMB, speed, 125,
                  "312 z 661 MB \u00b7 4.2 MB/s \u00b7 zbývají asi 2 minuty"},
             Case{testing::kEnglish, 312 * kMB, 661 * kMB, std::nullopt, std::nullopt,
                  "312 of 661 MB"},
             Case{testing::kEnglish, kMB / 2, 5 * kMB, 300.0 * 1024, 40,
                  "0.5 of 5.0 MB \u00b7 300 KB/s \u00b7 less than a minute left"},
             Case{testing::kCzech, 1536 * kMB, 3072 * kMB, 12.0 * kMB, 61,
                  "1.5 z 3.0 GB \u00b7 12 MB/s \u00b7 zbývá asi 1 minuta"},
             Case{testing::kCzech, 100 * kMB, 900 * kMB, speed, 6 * 60,
                  "100 z 900 MB \u00b7 4.2 MB/s \u00b7 zbývá asi 6 minut"},
             Case{testing::kEnglish, 100 * kMB, 9000 * kMB, speed, 2 * 3600 + 5 * 60,
                  "0.1 of 8.8 GB \u00b7 4.2 MB/s \u00b7 about 2 h 5 min left"},
             // Done: no time left to tell.
             Case{testing::kEnglish, 661 * kMB, 661 * kMB, speed, 0,
                  "661 of 661 MB \u00b7 4.2 MB/s"},
         }) {
        // Loads the case's language before the line is built, so the Text lookups inside
        // ProgressLine use it.
        auto locales = testing::LoadLocales(c.lcid);
        EXPECT_EQ(ProgressLine(c.done, c.total, c.speed, c.left), QString::fromUtf8(c.line))
            << c.line;
    }
}

}  // namespace
}  // namespace kestrova_wizard::ui
