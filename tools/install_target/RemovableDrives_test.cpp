/*
 * Checks drive listing on this machine, the handling of the extra-folder list (order, duplicates,
 * missing folders, the environment variable), and root matching in FindDrive.
 */
#include "tools/install_target/RemovableDrives.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorvalib/files/TestTempFolder.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

TEST(RemovableDrives, ThisMachineListsOnlyMountPointsEndingInASeparator) {
    // Only checks the shape of whatever volumes this machine has; the list may be empty.
    for (const LogicalDrive& drive : ListRemovableDrives({}, nullptr)) {
        EXPECT_NE(drive.root, "/");
        EXPECT_TRUE(drive.root.StartsWith("/") && drive.root.EndsWith("/")) << drive.root;
        EXPECT_EQ(drive.letter, drive.root);
        EXPECT_EQ(drive.type, LogicalDrive::kType);
        EXPECT_LE(drive.freeBytes, drive.totalBytes);
    }
}

TEST(RemovableDrives, ExtraFoldersFollowTheRealDrivesOnceEachAndOnlyWhileTheyExist) {
    TestTempFolder folder;
    fs::create_directory(folder / "card1");
    fs::create_directory(folder / "card2");
    // Sources pointing at folders that do not exist, so no system volume is listed and only the
    // extra folders appear.
    const quorvalib::platform::VolumeSources none{folder / "no-mounts", folder / "no-sys"};
    // The list holds card1, a missing folder, an empty segment, card2 with a trailing "/", and
    // card1 again through "..", so two drives are expected.
    const std::string extra = folder / "card1" + ":" + folder / "gone" + "::" + folder / "card2/" +
                              ":" + folder / "card1/../card1";
    const std::vector<LogicalDrive> drives = ListRemovableDrives(none, extra.c_str());
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].root, folder / "card1/");
    EXPECT_EQ(drives[1].root, folder / "card2/");
    EXPECT_GT(drives[0].totalBytes, 0u);
    EXPECT_LE(drives[0].freeBytes, drives[0].totalBytes);

    // The environment variable is what the program reads.
    setenv(kExtraDrivesVariable, (folder / "card2").c_str(), 1);
    const std::vector<LogicalDrive> listed = ListRemovableDrives();
    unsetenv(kExtraDrivesVariable);
    ASSERT_FALSE(listed.empty());
    // The extra folder comes after any real drives, so it is the last entry.
    EXPECT_EQ(listed.back().root, folder / "card2/");

    fs::remove(folder / "card2");
    // Once card2 no longer exists, only card1 is listed.
    EXPECT_EQ(ListRemovableDrives(none, extra.c_str()).size(), 1u);
}

TEST(RemovableDrives, ADriveIsFoundByItsWholeRoot) {
    LogicalDrive first;
    first.root = first.letter = "/media/card/";
    LogicalDrive second;
    second.root = second.letter = "/media/cardreader/";
    const std::vector<LogicalDrive> drives = {first, second};
    LogicalDrive found;
    // The trailing "/" is added before comparing, so "/media/cardreader" finds the second drive.
    ASSERT_TRUE(FindDrive(drives, "/media/cardreader", found));
    EXPECT_TRUE(found.IsSame(second));
    EXPECT_FALSE(found.IsSame(first));
    ASSERT_TRUE(FindDrive(drives, "/media/./card/", found));
    EXPECT_TRUE(found.IsSame(first));
    EXPECT_FALSE(FindDrive(drives, "/media", found));
    // "/media/car" is only a prefix of "/media/card/" and must not match it.
    EXPECT_FALSE(FindDrive(drives, "/media/car", found));
    EXPECT_EQ(DriveRootOf(""), "");
}

}  // namespace
}  // namespace kestrova_wizard
