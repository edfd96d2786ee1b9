/*
 * Tests the removable volume listing against a temporary fake sysfs tree and mount table, and also
 * on the real machine and with the escape decoder. The fixture builds device folders under
 * root/devices at a given bus path and links each one from a fake block class folder, as sysfs
 * does. It also writes mount lines whose targets are real folders, so the space query succeeds.
 * Each test writes its own mount file before calling ListRemovableVolumes, and TearDown removes
 * the whole temporary tree.
 */
#include "quorvalib/platform/RemovableVolumes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvalib::platform {
namespace {

namespace fs = std::filesystem;

// A fake block class folder and mount table over real folders (for the space query).
class VolumeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder,
        // so runs do not share a tree.
        std::string pattern = (fs::temp_directory_path() / "tovvolXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        sources.mountsFile = root + "/mounts";
        sources.blockClass = root + "/class/block";
        fs::create_directories(sources.blockClass);
    }
    void TearDown() override { fs::remove_all(root); }

    // A device folder in the fake bus tree, linked from the block class as sysfs does.
    void Device(const std::string& busPath, const std::string& name, const char* removable) {
        const fs::path folder = fs::path(root) / "devices" / busPath / name;
        fs::create_directories(folder);
        // A null flag writes no file, as for a partition, so only the bus path or the parent disk
        // can decide.
        if (removable) std::ofstream(folder / "removable") << removable << "\n";
        fs::create_directory_symlink(folder, fs::path(sources.blockClass) / name);
    }
    void Partition(const std::string& busPath, const std::string& disk, const std::string& name) {
        // Nested in the disk's folder so that the partition's parent holds the disk's removable
        // flag, as in sysfs.
        const fs::path folder = fs::path(root) / "devices" / busPath / disk / name;
        fs::create_directories(folder);
        fs::create_directory_symlink(folder, fs::path(sources.blockClass) / name);
    }
    std::string MountFolder(const std::string& name) {
        const std::string folder = root + "/mnt/" + name;
        fs::create_directories(folder);
        return folder;
    }

    std::string root;
    VolumeSources sources;
};

TEST_F(VolumeFixture, RemovableUsbAndCardSlotDevicesAreListedOthersNot) {
    // Only sda is neither flagged nor on a usb or mmc bus part; sdb and mmcblk0 say "0" yet pass
    // because of their bus paths.
    Device("pci0/ata1/host0", "sda", "0");                       // fixed disk
    Partition("pci0/ata1/host0", "sda", "sda2");
    Device("pci0/usb1/1-2/host6", "sdb", "0");                   // card reader on USB
    Partition("pci0/usb1/1-2/host6", "sdb", "sdb1");
    Device("pci0/mmc_host/mmc0/mmc0:0001", "mmcblk0", "0");      // built-in SD slot
    Partition("pci0/mmc_host/mmc0/mmc0:0001", "mmcblk0", "mmcblk0p1");
    Device("pci0/ata2/host1", "sdc", "1");                       // removable medium, whole disk
    const std::string usb = MountFolder("card reader");
    const std::string mmc = MountFolder("sd");
    const std::string whole = MountFolder("whole");
    const std::string fixed = MountFolder("data");
    // Traced: "/" is the root, proc and the NFS export have no /dev source, and sda2 on the data
    // folder is fixed. The escaped card reader path decodes to the usb folder, the mmc target
    // loses its trailing slash and sdc is flagged. The last line's folder is missing, so its space
    // cannot be read.
    std::ofstream(sources.mountsFile)
        << "/dev/sda2 / ext4 rw 0 0\n"
        << "proc /proc proc rw 0 0\n"
        << "server:/export " << MountFolder("nfs") << " nfs4 rw 0 0\n"
        << "/dev/sda2 " << fixed << " ext4 rw 0 0\n"
        << "/dev/sdb1 " << root << "/mnt/card\\040reader vfat rw 0 0\n"
        << "/dev/mmcblk0p1 " << mmc << "/ vfat rw 0 0\n"
        << "/dev/sdc " << whole << " vfat rw 0 0\n"
        << "/dev/sdb1 " << root << "/mnt/gone vfat rw 0 0\n";  // its folder does not exist

    const std::vector<RemovableVolume> volumes = ListRemovableVolumes(sources);
    // Three volumes, in mount table order.
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].mountPoint, usb);
    EXPECT_EQ(volumes[1].mountPoint, mmc);
    EXPECT_EQ(volumes[2].mountPoint, whole);
    for (const RemovableVolume& volume : volumes) {
        // The folders lie on the real file system of the temporary directory, so a size is read.
        EXPECT_GT(volume.totalBytes, 0u);
        EXPECT_LE(volume.freeBytes, volume.totalBytes);
    }
}

TEST_F(VolumeFixture, LaterMountOnTheSameFolderHidesTheCard) {
    // The card is removable, but the later ext4 mount of the fixed disk on the same folder removes
    // it and is not listed itself.
    Device("pci0/usb1/1-2/host6", "sdb", "1");
    Device("pci0/ata1/host0", "sda", "0");
    const std::string folder = MountFolder("card");
    std::ofstream(sources.mountsFile) << "/dev/sdb " << folder << " vfat rw 0 0\n"
                                      << "/dev/sda " << folder << " ext4 rw 0 0\n";
    EXPECT_TRUE(ListRemovableVolumes(sources).empty());
}

// Depends on whatever the real machine has mounted, so it checks only rules that hold on any
// machine.
TEST(RemovableVolumes, ThisMachineNeverListsTheRootOrANetworkMount) {
    for (const RemovableVolume& volume : ListRemovableVolumes()) {
        EXPECT_NE(volume.mountPoint, "/");
        EXPECT_TRUE(volume.mountPoint.starts_with("/")) << volume.mountPoint;
        EXPECT_LE(volume.freeBytes, volume.totalBytes);
    }
    // An unreadable mount table gives an empty list, not an error.
    EXPECT_TRUE(ListRemovableVolumes({"/nonexistent/mounts", "/sys/class/block"}).empty());
}

TEST(RemovableVolumes, MountFieldEscapesAreDecoded) {
    EXPECT_EQ(DecodeMountField("/media/my\\040card"), "/media/my card");
    // "\134" is 1 * 64 + 3 * 8 + 4 = 92, a backslash, and "\011" is 9, a tab.
    EXPECT_EQ(DecodeMountField("a\\134b\\011c"), "a\\b\tc");
    EXPECT_EQ(DecodeMountField("tail\\04"), "tail\\04");  // cut short: kept as it is
    // 9 is not an octal digit, so the backslash and the digits stay.
    EXPECT_EQ(DecodeMountField("\\999"), "\\999");
}

}  // namespace
}  // namespace quorvalib::platform
