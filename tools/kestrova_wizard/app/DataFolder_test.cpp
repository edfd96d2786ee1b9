/*
 * Checks the three outcomes of DataFolderFor on a temporary tree. A build folder with its own
 * locales/ comes back unchanged. An installed bin/ whose "../share/tovwizard" holds locales/ gives
 * that share folder. A bare bin/ with neither is returned as given.
 */
#include "tools/kestrova_wizard/app/DataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorvalib/files/TestTempFolder.h"

namespace wizard {
namespace {

TEST(DataFolderFor, BuildFolderThenInstalledLayout) {
    TestTempFolder root;
    namespace fs = std::filesystem;
    fs::create_directories(root / "build/tools/locales");
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "usr/share/tovwizard/locales");
    fs::create_directories(root / "bare/bin");

    EXPECT_EQ(DataFolderFor(root / "build/tools"), root / "build/tools");
    EXPECT_EQ(DataFolderFor(root / "usr/bin"), root / "usr/share/tovwizard");
    EXPECT_EQ(DataFolderFor(root / "bare/bin"), root / "bare/bin");
}

}  // namespace
}  // namespace wizard
