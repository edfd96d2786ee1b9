/*
 * Checks how the install subfolder is chosen on temporary folders used as drives. It also checks
 * how a backslash-ended subfolder joins with "packages" in each path helper, and that a device
 * target falls back to the default.
 */
#include "tools/install_target/InstallFolders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorvalib/files/TestTempFolder.h"
#include "tools/install_target/RemovableDrives.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

SelectedTarget DriveTarget(const std::string& folder) {
    SelectedTarget target;
    // LogicalDrive keeps its mount point in both letter and root, so both are set to the folder's
    // root.
    target.selectedDrive.root = target.selectedDrive.letter = DriveRootOf(Astring(folder));
    return target;
}

TEST(InstallFolders, SubfolderIsTheFirstCandidateThatExistsOnTheCard) {
    TestTempFolder card;
    const SelectedTarget target = DriveTarget(card.Path());
    EXPECT_EQ(InstallSubfolderOf(target), "Quorva GPS Navigation/");

    // Candidates are created in reverse order of preference, so each new one takes over from the
    // last. The backslash-spelt candidate is found at the folder created with "/".
    fs::create_directories(card / "VedUra/VedUra");
    EXPECT_EQ(InstallSubfolderOf(target), "VedUra\\VedUra\\");
    fs::create_directories(card / "Program Files/Quorva Software/Kestrova");
    EXPECT_EQ(InstallSubfolderOf(target), "Program Files\\Quorva Software\\Kestrova\\");
    // The default wins over the others; no earlier answer sticks.
    fs::create_directories(card / "Quorva GPS Navigation");
    EXPECT_EQ(InstallSubfolderOf(target), "Quorva GPS Navigation/");
    // With the default gone, the answer falls back to the next candidate that still exists.
    fs::remove(card / "Quorva GPS Navigation");
    EXPECT_EQ(InstallSubfolderOf(target), "Program Files\\Quorva Software\\Kestrova\\");
}

TEST(InstallFolders, InstallDirWithABackslashEndedSubfolder) {
    TestTempFolder card;
    fs::create_directories(card / "VedUra/VedUra");
    // This changes the global selection that InstallDir and HasPackageDatabase read.
    SelectDrive(DriveTarget(card.Path()).selectedDrive);
    const Astring dir = InstallDir();
    EXPECT_EQ(dir, card / "VedUra\\VedUra\\");
    Astring database = dir;
    database.AppendPath("packages");
    // AppendPath adds "/" even after a trailing backslash, whereas PackageDatabasePathOf does not.
    EXPECT_EQ(database, card / "VedUra\\VedUra\\/packages");
    EXPECT_EQ(PackageDatabasePathOf(GetSelectedTarget()), card / "VedUra\\VedUra\\packages");

    EXPECT_EQ(HasPackageDatabase(), PackageDatabasePresence::kAbsent);
    // Written through the "/" spelling; HasPackageDatabase reaches it by way of the backslash
    // subfolder.
    WriteFileContent(card / "VedUra/VedUra/packages", "db");
    EXPECT_EQ(HasPackageDatabase(), PackageDatabasePresence::kPresent);
}

TEST(InstallFolders, DeviceTargetGetsTheDefaultBelowItsVolume) {
    SelectedTarget target;
    target.targetIsDevice = true;
    // No mount point is set, yet the default is still returned.
    EXPECT_EQ(InstallSubfolderOf(target), "Quorva GPS Navigation/");
}

}  // namespace
}  // namespace kestrova_wizard
