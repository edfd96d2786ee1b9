#pragma once

#include <filesystem>
#include <string>

#include "tools/tovctl/TovctlFixture_test.h"

namespace tovctl::testing {

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The card is a folder named as a labelled card is mounted.
class TovctlCheckTest : public TovctlTargetTest {
protected:
    void SetUp() override {
        TovctlTargetTest::SetUp();
        std::filesystem::create_directories(CardPath());
        setenv("TOV_EXTRA_DRIVES", CardPath().c_str(), 1);
    }
    std::string CardPath() const override { return card_ / "NAVI_CARD"; }
};

}  // namespace tovctl::testing
