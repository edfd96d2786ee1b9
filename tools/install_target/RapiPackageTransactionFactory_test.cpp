/*
 * Tests the device install path end to end, running whole package transactions against a device
 * server whose card volume is a local folder. The fixture starts the server, connects a factory
 * and gives it an empty package database. Each test then downloads files from a test HTTP server
 * and checks the card's contents and the recorded package status. The tests cover plain installs,
 * updates and removals, atomic updates with recovery on the next connection, moving the database
 * in and back, and failures: a missing download, a device that vanishes mid-run, and a device
 * database that cannot be read.
 */
#include "tools/install_target/RapiPackageTransactionFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "quorvalib/platform/FileInfo.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/install_target/ConnectQuestion.h"
#include "tools/install_target/DeviceTargetFixture_test.h"
#include "tools/install_target/SelectedTarget.h"
#include "updaterlib/PackageTransactionTestSupport_test.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;
using quorvalib::network::http::testing::TestResponse;
using namespace updaterlib;
using updaterlib::testing::Outcome;
using updaterlib::testing::StatusRecorder;

// Every test package is version 1.0; callers fill in the files and, where progress or space
// matters, the size.
Package MakePackage(const std::string& name, std::vector<PackageFile> files) {
    Package package(name, "1.0", kTypeMap, false);
    package.files = std::move(files);
    return package;
}

// A path whose attributes cannot be read counts as not read-only.
bool ReadOnly(const std::string& path) {
    const auto attributes = quorvalib::platform::GetFileAttributes(path);
    return attributes && attributes->readOnly;
}

// A transaction bench whose target is the card volume of a running tov-device.
class DeviceTarget : public updaterlib::testing::TransactionBench {
protected:
    // Each step is asserted, because every test needs a running server, a connected factory and an
    // open local database.
    void SetUp() override {
        TransactionBench::SetUp();
        ASSERT_TRUE(device.Start());
        factory = MakeFactory(folder.Path() + "/");
        ASSERT_TRUE(factory->PrepareTarget());
        // A device without a database: a new one is made and goes back.
        EXPECT_FALSE(factory->CopyDBtoTmp());
        ASSERT_EQ(database->Init(folder.Path()), PackageDatabase::kOk);
    }
    void TearDown() override {
        TransactionBench::TearDown();
        EXPECT_TRUE(device.Stop()) << "tov-device did not end cleanly";
    }

    // Every factory targets the same card volume and uses the short retry delay, so failed
    // downloads do not slow the tests.
    std::shared_ptr<RapiPackageTransactionFactory> MakeFactory(const std::string& workDir) {
        auto made = std::make_shared<RapiPackageTransactionFactory>(
            Astring(workDir), MountPoint("\\Storage Card\\", 0, 0), kShortRetryMs);
        made->SetProgramFolder(Astring(program.Path()));
        return made;
    }

    Outcome RunWith(int32_t mode, const std::vector<Package>& packages) {
        return TransactionBench::RunWith(*factory, mode, packages);
    }

    // An install runs in two phases: Prepare downloads the ordered files, then Process reads the
    // packages back from the database and puts them on the device.
    void Install(const std::vector<PackageOrder>& orders) {
        ASSERT_EQ(RunWith(PackageTransaction::kPrepare, Order(orders)).result,
                  TransactionStatusEvent::kDone);
        std::vector<Package> packages;
        for (const PackageOrder& order : orders) packages.push_back(database->Read(order.id));
        ASSERT_EQ(RunWith(PackageTransaction::kProcess, packages).result,
                  TransactionStatusEvent::kDone);
    }

    std::string OnCard(const std::string& relative) const { return device.OnCard(relative); }

    testing::DeviceServer device;
    TestTempFolder program;
    std::shared_ptr<RapiPackageTransactionFactory> factory;
};

// Walks one package through install, replacement by another package, and removal of a file that is
// already gone from the card.
TEST_F(DeviceTarget, InstallUpdateAndRemoveOnTheDevice) {
    // A 200 KiB file, large enough to need several progress reports while it is copied.
    const std::string map(200 * 1024, 'm');
    Package first = MakePackage("app-1", {File("europe.map", map, "maps"),
                                          File("cvars.bin", "settings")});
    first.size = static_cast<int64_t>(map.size()) + 8;
    Package second = MakePackage("app-2", {File("europe.map", "newer", "maps")});
    second.size = 5;
    AddToDatabase({&first, &second});
    // One body for each time europe.map is downloaded: the first install gets the map, the second
    // gets "newer".
    server.Serve("/f/europe.map", {TestResponse::Body(map), TestResponse::Body("newer")});
    server.Serve("/f/cvars.bin", TestResponse::Body("settings"));
    std::atomic<uint64_t> lastDone{0};  // reported from the job thread too
    host.onProcessProgress = [&](PackageTransaction& transaction) {
        uint64_t done = 0;
        for (const auto& task : transaction.Tasks()) done += task->InstallWorkDone();
        lastDone = done;
    };

    Install({{first.id, kOperationInstall}});
    EXPECT_EQ(factory->InstallDirectory(), "\\Storage Card\\Quorva GPS Navigation/");
    EXPECT_EQ(ReadFileContent(OnCard("maps/europe.map")), map);
    EXPECT_EQ(ReadFileContent(OnCard("cvars.bin")), "settings");
    // Only the file placed under the "maps" folder is expected to be read-only on the card.
    EXPECT_TRUE(ReadOnly(OnCard("maps/europe.map")));
    EXPECT_FALSE(ReadOnly(OnCard("cvars.bin")));
    EXPECT_EQ(lastDone.load(), static_cast<uint64_t>(first.size));  // bytes copied
    host.onProcessProgress = nullptr;
    // After a successful install, neither the downloaded copy nor its "~" staging name stays in
    // the work folder.
    EXPECT_FALSE(fs::exists(Path("maps/europe.map")));
    EXPECT_FALSE(fs::exists(Path("maps/europe.map~")));
    EXPECT_FALSE(fs::exists(Path("cvars.bin")));

    // Uninstall and install run in one transaction: the second package replaces europe.map, and
    // cvars.bin goes with the first package.
    Install({{first.id, kOperationUninstall}, {second.id, kOperationInstall}});
    EXPECT_EQ(ReadFileContent(OnCard("maps/europe.map")), "newer");
    EXPECT_FALSE(fs::exists(OnCard("cvars.bin")));
    EXPECT_EQ(database->Read(second.id).status, kStatusInstalled);

    // Already gone from the device: removed all the same.
    fs::remove(OnCard("maps/europe.map"));
    EXPECT_EQ(RunWith(PackageTransaction::kProcess, Order({{second.id, kOperationUninstall}}))
                  .result,
              TransactionStatusEvent::kDone);
    // Removal still succeeds because a file the device reports as not found counts as deleted.
    EXPECT_EQ(database->Read(second.id).status, kStatusAvailable);
}

// Checks the move-based path: an update either lands whole or leaves the old version, and leftover
// staged files are settled by the next connection.
TEST_F(DeviceTarget, AnUpdateLandsWholeOrNotAtAllAndTheNextConnectionRecovers) {
    // Without CanMoveFiles the direct copy would be used and none of the staging below would
    // happen.
    ASSERT_TRUE(factory->Connector()->CanMoveFiles());
    Package old = MakePackage("map", {File("cz.map", "v1", "maps"), File("cz.old", "old", "maps")});
    AddToDatabase({&old});
    server.Serve("/f/cz.map", {TestResponse::Body("v1"), TestResponse::Body("v2")});
    server.Serve("/f/cz.old", TestResponse::Body("old"));
    // The first download of cz.idx gets a 503 and the retry gets the body, so the first Prepare
    // fails and the second succeeds.
    server.Serve("/f/cz.idx", {TestResponse::Status(503), TestResponse::Body("idx")});
    Install({{old.id, kOperationInstall}});
    // A file that belongs to no package; recovery must leave it alone.
    WriteFileContent(OnCard("cvars.bin"), "settings");
    Package next = MakePackage("map", {File("cz.map", "v2", "maps"), File("cz.idx", "idx", "maps")});
    next.version = "2.0";
    next.groups = {"G"};
    next.status = kStatusAvailable;
    next.operation = kOperationNone;
    PackageGroup group;
    group.name = "G";
    // Version 2.0 joins the database beside 1.0, and both are then read back to get their current
    // ids and fields.
    ASSERT_EQ(database->UpdateDatabase({group}, {next}), PackageDatabase::kOk);
    next = database->Read(database->IdOf("map", "2.0"));
    old = database->Read(database->IdOf("map", "1.0"));

    // A download answered 503: nothing on the device changed.
    EXPECT_EQ(RunWith(PackageTransaction::kPrepare, Order({{next.id, kOperationInstall}})).result,
              TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(ReadFileContent(OnCard("maps/cz.map")), "v1");
    EXPECT_EQ(ReadFileContent(OnCard("maps/cz.old")), "old");

    ASSERT_EQ(RunWith(PackageTransaction::kPrepare, Order({{next.id, kOperationInstall}})).result,
              TransactionStatusEvent::kDone);
    std::vector<Package> list, ready;
    // The uninstalls come first in the list, so the old version is removed in the same Process run
    // that installs the new one.
    ASSERT_EQ(database->GetPackagesToUninstall(list), PackageDatabase::kOk);
    ASSERT_EQ(database->GetPackagesReadyToInstall(ready), PackageDatabase::kOk);
    list.insert(list.end(), ready.begin(), ready.end());
    ASSERT_EQ(RunWith(PackageTransaction::kProcess, list).result, TransactionStatusEvent::kDone);
    EXPECT_EQ(ReadFileContent(OnCard("maps/cz.map")), "v2");
    EXPECT_EQ(ReadFileContent(OnCard("maps/cz.idx")), "idx");
    // cz.old is only in version 1.0, so the update removes it.
    EXPECT_FALSE(fs::exists(OnCard("maps/cz.old")));
    EXPECT_EQ(database->Read(next.id).status, kStatusInstalled);
    // After a committed run, no staging file with ".tov-" in its name remains anywhere on the
    // card.
    for (const auto& entry : fs::recursive_directory_iterator(OnCard(""))) {
        EXPECT_EQ(entry.path().string().find(".tov-"), std::string::npos) << entry.path();
    }

    // Left by a run killed after its commit: the next connection finishes or deletes them.
    const std::string staged = "maps/cz.map." + std::to_string(next.id) + ".tov-new~";
    WriteFileContent(OnCard(staged), "v2, whole");
    // The staged file with the recorded id is finished in place; the one with the unrecorded id
    // 999 and the half-written database are deleted.
    WriteFileContent(OnCard("maps/de.map.999.tov-new~"), "not recorded");
    WriteFileContent(OnCard("packages.tov-new~"), "half a database");
    const auto again = MakeFactory(folder.Path() + "/");
    ASSERT_TRUE(again->PrepareTarget());
    // The device now has a database, so the copy-in succeeds and triggers Recover.
    ASSERT_TRUE(again->CopyDBtoTmp());
    EXPECT_EQ(ReadFileContent(OnCard("maps/cz.map")), "v2, whole");
    EXPECT_FALSE(fs::exists(OnCard(staged)));
    EXPECT_FALSE(fs::exists(OnCard("maps/de.map.999.tov-new~")));
    EXPECT_FALSE(fs::exists(OnCard("packages.tov-new~")));
    EXPECT_EQ(ReadFileContent(OnCard("cvars.bin")), "settings");
}

// Sets every file's mode to 4 and puts a file at the plain local name, which must not be taken for
// the downloaded copy.
TEST_F(DeviceTarget, MissingDownloadedFileFailsWithCode6) {
    Package package = MakePackage("voice", {File("anna.ogg", "anna")});
    AddToDatabase({&package});
    ASSERT_EQ(database->SetPackageStatus(package.id, kStatusPrepared), 0);
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=4"));
    WriteFileContent(Path("anna.ogg"), "local copy");
    const Outcome outcome =
        RunWith(PackageTransaction::kProcess, Order({{package.id, kOperationInstall}}));
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    // The failure is reported as inconsistent with code 0, and neither the local file nor the card
    // is changed.
    EXPECT_EQ(outcome.error, TaskError::Make(TaskError::kInconsistent, 0));
    EXPECT_EQ(ReadFileContent(Path("anna.ogg")), "local copy");
    EXPECT_FALSE(fs::exists(OnCard("anna.ogg")));
}

// Uses its own work folder so the database copy can be checked apart from the fixture's.
TEST_F(DeviceTarget, DatabaseInAndBack) {
    TestTempFolder work;
    auto db = MakeFactory(work.Path());
    ASSERT_TRUE(db->PrepareTarget());
    EXPECT_FALSE(db->CopyDBtoTmp());  // none on the device yet
    EXPECT_EQ(db->DatabaseCopyIn(), WizardPackageTransactionFactory::CopyIn::kTargetHasNone);
    WriteFileContent(work / "packages", "new database");
    // Writing back is allowed after kTargetHasNone: the new database is created on the device.
    EXPECT_TRUE(db->CopyDBBack());
    EXPECT_EQ(ReadFileContent(OnCard("packages")), "new database");
    EXPECT_FALSE(fs::exists(OnCard("package.dat")));  // none beside the program

    // The next copy back replaces the read-only copy the last one left.
    EXPECT_TRUE(db->CopyDBtoTmp());
    EXPECT_EQ(ReadFileContent(work / "packages"), "new database");
    // A package.dat beside the program is copied to the device together with the database.
    WriteFileContent(program / "package.dat", "extra");
    WriteFileContent(work / "packages", "changed");
    EXPECT_TRUE(db->CopyDBBack());
    EXPECT_EQ(ReadFileContent(OnCard("packages")), "changed");
    EXPECT_EQ(ReadFileContent(OnCard("package.dat")), "extra");
}

TEST_F(DeviceTarget, ServerStoppedMidInstallationFailsCleanlyAndKeepsTheDatabase) {
    TestTempFolder work;
    auto db = MakeFactory(work.Path());
    ASSERT_TRUE(db->PrepareTarget());
    // The device gets a database before connecting, so this factory reads a real one in.
    device.device.WriteFile("Storage Card/Quorva GPS Navigation/packages", "device database");
    ASSERT_TRUE(db->CopyDBtoTmp());

    Package package = MakePackage("maps", {File("a.map", "aaaa"), File("b.map", "bbbb")});
    package.size = 8;
    AddToDatabase({&package});
    server.Serve("/f/a.map", TestResponse::Body("aaaa"));
    server.Serve("/f/b.map", TestResponse::Body("bbbb"));
    ASSERT_EQ(RunWith(PackageTransaction::kPrepare, Order({{package.id, kOperationInstall}})).result,
              TransactionStatusEvent::kDone);
    // The device vanishes once the first file is on it.
    std::atomic<bool> killed{false};
    host.onProcessProgress = [&](PackageTransaction&) {
        // Only the first progress report kills the server, so exactly one file reaches the device.
        if (!killed.exchange(true)) device.server.Kill();
    };
    const Outcome outcome = RunWith(PackageTransaction::kProcess, {database->Read(package.id)});
    EXPECT_TRUE(killed.load());
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(outcome.error.category, TaskError::kSystem);
    // The package stays prepared, so a later run can finish it.
    EXPECT_EQ(database->Read(package.id).status, kStatusPrepared);
    // What was not copied stays downloaded for the next run.
    EXPECT_EQ(ReadFileContent(Path("b.map~")), "bbbb");

    WriteFileContent(work / "packages", "working copy");
    // With the server gone the copy back fails, and the device keeps its own database.
    EXPECT_FALSE(db->CopyDBBack());
    EXPECT_EQ(ReadFileContent(OnCard("packages")), "device database");
}

TEST_F(DeviceTarget, UnreadableDeviceDatabaseIsNeverOverwritten) {
    TestTempFolder work;
    auto db = MakeFactory(work.Path());
    ASSERT_TRUE(db->PrepareTarget());
    // A folder named like the database cannot be copied in, yet the device does not report it as
    // absent.
    device.device.MakeFolder("Storage Card/Quorva GPS Navigation/packages");  // not a file
    WriteFileContent(work / "packages", "another device's database");
    EXPECT_FALSE(db->CopyDBtoTmp());
    // kFailed, not kTargetHasNone, so the copy back is refused.
    EXPECT_EQ(db->DatabaseCopyIn(), WizardPackageTransactionFactory::CopyIn::kFailed);
    WriteFileContent(work / "packages", "made meanwhile");
    EXPECT_FALSE(db->CopyDBBack());
    // Refusing the copy back leaves the folder in place instead of replacing it.
    EXPECT_TRUE(fs::is_directory(OnCard("packages")));

    // A device that does not answer is not prepared.
    ASSERT_TRUE(device.Stop());
    auto offline = MakeFactory(work.Path());
    EXPECT_FALSE(offline->PrepareTarget());
}

}  // namespace
}  // namespace kestrova_wizard
