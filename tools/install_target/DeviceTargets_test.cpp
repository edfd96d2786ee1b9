#include "tools/install_target/DeviceTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorvalib/platform/FileInfo.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/install_target/ConnectQuestion.h"
#include "tools/install_target/DeviceTargetFixture_test.h"
#include "quorvalib/files/TestTempFolder.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/install_target/RemovableDrives.h"
#include "tools/install_target/SelectedTarget.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

// Counts the questions and answers "try again" a fixed number of times.
class CountingQuestion : public ConnectQuestion {
public:
    explicit CountingQuestion(int yes) : yes_(yes) {}
    void BeginWait() override { ++waits; }
    void EndWait() override { ++ends; }
    bool TryAgain() override { return ++asked <= yes_; }

    int asked = 0;
    int waits = 0;
    int ends = 0;

private:
    const int yes_;
};

class DeviceTargets : public ::testing::Test {
protected:
    void TearDown() override {
        SetConnectQuestion(nullptr);
        EXPECT_TRUE(device.Stop()) << "tov-device did not end cleanly";
    }

    testing::DeviceServer device;
};

TEST_F(DeviceTargets, ConnectAsksWhileTheDeviceDoesNotAnswer) {
    // No server listens at this address.
    rapi::testing::ScopedServerAddress nowhere("127.0.0.1:1");
    auto question = std::make_shared<CountingQuestion>(2);
    SetConnectQuestion(question);
    RapiConnector connector;
    EXPECT_FALSE(ConnectWithPrompt(connector));
    EXPECT_EQ(question->asked, 3);  // yes, yes, no
    EXPECT_EQ(question->waits, 1);
    EXPECT_EQ(question->ends, 1);
    std::vector<MountPoint> volumes;
    EXPECT_FALSE(ListDeviceMountPoints(volumes));
    SelectMountPoint(MountPoint("\\Storage Card\\", 0, 0));
    EXPECT_EQ(HasPackageDatabase(), PackageDatabasePresence::kNoConnection);

    SetConnectQuestion(nullptr);  // nobody to ask: one attempt
    EXPECT_FALSE(ConnectWithPrompt(connector));
}

TEST_F(DeviceTargets, VolumesRefreshDatabaseAndSettingsFile) {
    ASSERT_TRUE(device.Start());
    auto question = std::make_shared<CountingQuestion>(0);
    SetConnectQuestion(question);
    std::vector<MountPoint> volumes;
    ASSERT_TRUE(ListDeviceMountPoints(volumes));
    EXPECT_EQ(question->asked, 0);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].path, "\\");
    EXPECT_EQ(volumes[1].path, "\\Storage Card");  // as the agent reports a card
    EXPECT_EQ(volumes[1].totalBytes, 1073741824u);
    // Two volumes with room: the first; without a size: the one with the most free space.
    EXPECT_EQ(ChooseDefaultTarget(volumes, 1024), 0u);
    EXPECT_EQ(ChooseDefaultTarget(volumes, 0), 1u);

    MountPoint chosen = volumes[1];
    chosen.freeBytes = chosen.totalBytes = 0;
    SelectMountPoint(chosen);
    EXPECT_EQ(InstallDir(), "\\Storage Card/Quorva GPS Navigation/");
    device.device.WriteFile("Storage Card/Quorva GPS Navigation/data.bin", std::string(4096, 'x'));
    RefreshSelectedTarget();
    const MountPoint refreshed = GetSelectedTarget().selectedMountPoint;
    EXPECT_EQ(refreshed.totalBytes, 1073741824u);
    EXPECT_LE(refreshed.freeBytes, 1073741824u - 4096);
    EXPECT_GT(refreshed.freeBytes, 0u);

    EXPECT_EQ(HasPackageDatabase(), PackageDatabasePresence::kAbsent);
    device.device.WriteFile("Storage Card/Quorva GPS Navigation/packages", "db");
    EXPECT_EQ(HasPackageDatabase(), PackageDatabasePresence::kPresent);

    device.device.WriteFile("Storage Card/Quorva GPS Navigation/cvars.bin", "settings");
    ASSERT_TRUE(quorvalib::platform::SetReadOnly(device.OnCard("cvars.bin"), true));
    UnlockSettingsFile(GetSelectedTarget());
    EXPECT_FALSE(quorvalib::platform::GetFileAttributes(device.OnCard("cvars.bin"))->readOnly);

    // A volume the device no longer has leaves the figures alone.
    SelectMountPoint(MountPoint("\\Gone\\", 7, 5));
    RefreshSelectedTarget();
    EXPECT_EQ(GetSelectedTarget().selectedMountPoint.freeBytes, 5u);
}

TEST(SelectedDrive, RefreshReadsTheFiguresOfTheDriveWithTheSameRoot) {
    TestTempFolder folder;
    fs::create_directory(folder / "card");
    // Listed first and, where /dev/shm is another file system, with other figures: every
    // root begins with "/", so only the whole root tells the two apart.
    const std::string other = fs::is_directory("/dev/shm")
                                  ? "/dev/shm/tov_refresh_" + std::to_string(getpid())
                                  : folder / "other";
    fs::create_directory(other);
    setenv(kExtraDrivesVariable, (other + ":" + folder / "card").c_str(), 1);
    uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(quorvalib::platform::VolumeSpace(folder / "card", freeBytes, totalBytes));
    LogicalDrive stale;
    stale.root = stale.letter = DriveRootOf(Astring(folder / "card"));
    SelectDrive(stale);
    RefreshSelectedTarget();
    const LogicalDrive fresh = GetSelectedTarget().selectedDrive;
    EXPECT_EQ(fresh.root, stale.root);
    EXPECT_EQ(fresh.totalBytes, totalBytes);
    EXPECT_GT(fresh.freeBytes, 0u);

    // A drive that is gone keeps what was last known.
    stale.root = stale.letter = DriveRootOf(Astring(folder / "gone"));
    stale.freeBytes = 5;
    SelectDrive(stale);
    RefreshSelectedTarget();
    unsetenv(kExtraDrivesVariable);
    fs::remove(other);
    EXPECT_EQ(GetSelectedTarget().selectedDrive.freeBytes, 5u);
}

}  // namespace
}  // namespace kestrova_wizard
