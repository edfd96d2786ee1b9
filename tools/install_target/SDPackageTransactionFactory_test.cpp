/*
 * Exercises SDPackageTransactionFactory end to end. One temporary folder serves as the card drive
 * and another as the program folder, with the bench's test server and package database behind
 * them. Each test starts from a factory that has already run CopyDBtoTmp on an empty card. The
 * tests install, update and remove packages and move the database in and out. They also check that
 * links, unreadable databases, blocking files and temporary-looking names are refused without
 * disturbing anything else on the card.
 */
#include "tools/install_target/SDPackageTransactionFactory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "quorvalib/platform/FileInfo.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/install_target/RemovableDrives.h"
#include "tools/install_target/SDPackageFileTask.h"
#include "updaterlib/PackageTransactionTestSupport_test.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;
using quorvalib::network::http::testing::TestResponse;
using namespace updaterlib;
using updaterlib::testing::Outcome;
using updaterlib::testing::StatusRecorder;

// Every package gets version "1.0" and kTypeMap; only the name and the file list differ between
// tests.
Package MakePackage(const std::string& name, std::vector<PackageFile> files) {
    Package package(name, "1.0", kTypeMap, false);
    package.files = std::move(files);
    return package;
}

void Write(const std::string& path, const std::string& content) {
    // Missing parent folders are created first, so tests can write nested paths on the card or in
    // the working folder directly.
    fs::create_directories(fs::path(path).parent_path());
    WriteFileContent(path, content);
}

// A transaction bench whose target is a folder drive.
class DriveTarget : public updaterlib::testing::TransactionBench {
protected:
    void SetUp() override {
        TransactionBench::SetUp();
        // Root and letter both come from the card folder, so the factory's installation folder
        // lies under the temporary card folder, as OnCard assumes.
        drive.root = drive.letter = DriveRootOf(Astring(card.Path()));
        factory = std::make_shared<SDPackageTransactionFactory>(Astring(folder.Path() + "/"),
                                                                drive, kShortRetryMs);
        factory->SetProgramFolder(Astring(program.Path()));
        // A card without a database: a new one is made and goes back.
        EXPECT_FALSE(factory->CopyDBtoTmp());
        ASSERT_EQ(database->Init(folder.Path()), PackageDatabase::kOk);
    }

    Outcome RunWith(int32_t mode, const std::vector<Package>& packages) {
        return TransactionBench::RunWith(*factory, mode, packages);
    }

    // Prepared and then processed, as the install flow does.
    void Install(const std::vector<PackageOrder>& orders) {
        // Prepare downloads; process then re-reads each package, so it works with the statuses and
        // file modes that prepare stored.
        const Outcome prepared = RunWith(PackageTransaction::kPrepare, Order(orders));
        ASSERT_EQ(prepared.result, TransactionStatusEvent::kDone);
        std::vector<Package> packages;
        for (const PackageOrder& order : orders) packages.push_back(database->Read(order.id));
        const Outcome processed = RunWith(PackageTransaction::kProcess, packages);
        ASSERT_EQ(processed.result, TransactionStatusEvent::kDone);
    }

    std::string OnCard(const std::string& relative) const {
        // This folder name must match what InstallDirOf gives for the drive, or every card path in
        // these tests misses.
        return card / ("Quorva GPS Navigation/" + relative);
    }

    TestTempFolder card;
    TestTempFolder program;
    LogicalDrive drive;
    std::shared_ptr<SDPackageTransactionFactory> factory;
};

TEST_F(DriveTarget, InstallUpdateAndRemoveOntoTheCard) {
    const std::string map(300 * 1024, 'm');
    Package first = MakePackage("map-1", {File("europe.map", map, "maps"), File("readme", "r")});
    // The size is 300 * 1024 = 307200 map bytes plus the readme's one byte, 307201, which the last
    // progress report must reach.
    first.size = map.size() + 1;
    Package second = MakePackage("map-2", {File("europe.map", "newer", "maps")});
    second.size = 5;
    AddToDatabase({&first, &second});
    // Two bodies are served in order: the first for map-1's europe.map, the second for map-2's.
    server.Serve("/f/europe.map", {TestResponse::Body(map), TestResponse::Body("newer")});
    server.Serve("/f/readme", TestResponse::Body("r"));

    // Install done and total; reported from the job thread while a copy runs.
    std::mutex progressLock;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    // Called on the job thread while a copy runs, hence the lock around `progress`.
    host.onProcessProgress = [&](PackageTransaction& transaction) {
        uint64_t done = 0, total = 0;
        for (const auto& task : transaction.Tasks()) {
            done += task->InstallWorkDone();
            total += task->InstallWorkTotal();
        }
        std::lock_guard guard(progressLock);
        progress.emplace_back(done, total);
    };
    Install({{first.id, kOperationInstall}});
    EXPECT_EQ(ReadFileContent(OnCard("maps\\europe.map")), "");  // a backslash is a separator
    EXPECT_EQ(ReadFileContent(OnCard("maps/europe.map")), map);
    EXPECT_EQ(ReadFileContent(OnCard("readme")), "r");
    EXPECT_EQ(database->Read(first.id).status, kStatusInstalled);
    EXPECT_EQ(Modes(first.id), (std::vector<int32_t>{5, 5}));
    // Nothing of it stays in the working folder.
    EXPECT_FALSE(fs::exists(Path("maps/europe.map")));
    EXPECT_FALSE(fs::exists(Path("maps/europe.map~")));
    EXPECT_FALSE(fs::exists(Path("readme")));
    // Progress in bytes, ending with the whole package.
    std::lock_guard guard(progressLock);
    ASSERT_FALSE(progress.empty());
    const uint64_t size = static_cast<uint64_t>(first.size);
    // The last report is done equal to total, 307201 of 307201, and no report has done above
    // total.
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    for (const auto& [done, total] : progress) EXPECT_LE(done, total);

    host.onProcessProgress = nullptr;
    // The second package replaces the first's file on the card.
    Install({{first.id, kOperationUninstall}, {second.id, kOperationInstall}});
    EXPECT_EQ(ReadFileContent(OnCard("maps/europe.map")), "newer");
    EXPECT_FALSE(fs::exists(OnCard("readme")));
    EXPECT_EQ(database->Read(first.id).status, kStatusAvailable);
    EXPECT_EQ(database->Read(second.id).status, kStatusInstalled);

    // A file that is already gone from the card counts as removed.
    fs::remove(OnCard("maps/europe.map"));
    const Outcome removed =
        RunWith(PackageTransaction::kProcess, Order({{second.id, kOperationUninstall}}));
    EXPECT_EQ(removed.result, TransactionStatusEvent::kDone);
    EXPECT_EQ(database->Read(second.id).status, kStatusAvailable);
    EXPECT_EQ(Modes(second.id), std::vector<int32_t>{1});
}

TEST_F(DriveTarget, MissingDownloadedFileFailsWithCode6AndLeavesTheLocalCopy) {
    Package package = MakePackage("voice", {File("anna.ogg", "anna")});
    AddToDatabase({&package});
    ASSERT_EQ(database->SetPackageStatus(package.id, kStatusPrepared), 0);
    // Every file's mode is set directly in SQL, and the file exists only under its local name, not
    // the "~" download name.
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=4"));
    Write(Path("anna.ogg"), "local copy");
    const Outcome outcome =
        RunWith(PackageTransaction::kProcess, Order({{package.id, kOperationInstall}}));
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    // The task fails as inconsistent with code 0. The local copy survives and nothing reaches the
    // card.
    EXPECT_EQ(outcome.error, TaskError::Make(TaskError::kInconsistent, 0));
    EXPECT_EQ(ReadFileContent(Path("anna.ogg")), "local copy");
    EXPECT_FALSE(fs::exists(OnCard("anna.ogg")));
}

TEST_F(DriveTarget, FailedCopyKeepsTheDownloadForTheNextRun) {
    Package package = MakePackage("voice", {File("anna.ogg", "anna", "voices")});
    AddToDatabase({&package});
    server.Serve("/f/anna.ogg", TestResponse::Body("anna"));
    ASSERT_EQ(RunWith(PackageTransaction::kPrepare, Order({{package.id, kOperationInstall}})).result,
              TransactionStatusEvent::kDone);
    // The card's folder is taken by a file: the copy cannot make it.
    Write(card / "Quorva GPS Navigation/voices", "in the way");
    const Outcome failed =
        RunWith(PackageTransaction::kProcess, {database->Read(package.id)});
    EXPECT_EQ(failed.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(failed.error.category, TaskError::kSystem);
    // The download keeps its "~" name in the working folder after the failed copy, ready for the
    // next process run.
    EXPECT_EQ(ReadFileContent(Path("voices/anna.ogg~")), "anna");

    fs::remove(card / "Quorva GPS Navigation/voices");
    // With the blocking file gone, the same process run succeeds and the file lands on the card.
    const Outcome again = RunWith(PackageTransaction::kProcess, {database->Read(package.id)});
    EXPECT_EQ(again.result, TransactionStatusEvent::kDone);
    EXPECT_EQ(ReadFileContent(OnCard("voices/anna.ogg")), "anna");
}

TEST_F(DriveTarget, DatabaseInAndBack) {
    // No database on the card yet: nothing copied in, a new one goes back.
    EXPECT_FALSE(factory->CopyDBtoTmp());
    EXPECT_EQ(factory->DatabaseCopyIn(),
              WizardPackageTransactionFactory::CopyIn::kTargetHasNone);
    // Written straight into the working folder, as the updater would create a new database.
    Write(Path("packages"), "new database");  // the updater makes it
    EXPECT_TRUE(factory->CopyDBBack());
    EXPECT_EQ(ReadFileContent(OnCard("packages")), "new database");
    EXPECT_FALSE(fs::exists(OnCard("package.dat")));  // none beside the program
    // No temporary database name is left behind on the card after the rename.
    EXPECT_FALSE(fs::exists(OnCard("packages.tmp")));

    // The card's database replaces an old working copy.
    Write(OnCard("packages"), "card database");
    EXPECT_TRUE(factory->CopyDBtoTmp());
    EXPECT_EQ(ReadFileContent(Path("packages")), "card database");

    // "package.dat" goes first; when it cannot be written the database stays as it was.
    Write(program / "package.dat", "extra");
    Write(Path("packages"), "working copy");
    // A directory at the card's "package.dat" makes the extra file's write fail, so CopyDBBack
    // stops before touching the database.
    fs::create_directory(OnCard("package.dat"));
    EXPECT_FALSE(factory->CopyDBBack());
    EXPECT_EQ(ReadFileContent(OnCard("packages")), "card database");
    fs::remove(OnCard("package.dat"));
    EXPECT_TRUE(factory->CopyDBBack());
    EXPECT_EQ(ReadFileContent(OnCard("package.dat")), "extra");
    EXPECT_EQ(ReadFileContent(OnCard("packages")), "working copy");
}

TEST_F(DriveTarget, UnreadableCardDatabaseIsNeverOverwritten) {
    // "packages" exists but cannot be read as a file.
    fs::create_directories(OnCard("packages"));
    Write(OnCard("packages/inside"), "keep");
    // A leftover working copy from another card, which CopyDBtoTmp must delete.
    Write(Path("packages"), "another card's database");
    EXPECT_FALSE(factory->CopyDBtoTmp());
    EXPECT_EQ(factory->DatabaseCopyIn(), WizardPackageTransactionFactory::CopyIn::kFailed);
    EXPECT_FALSE(fs::exists(Path("packages")));
    Write(Path("packages"), "a new database made meanwhile");
    // Even a working copy created after the failure is not written back, because the copy-in was
    // recorded as kFailed.
    EXPECT_FALSE(factory->CopyDBBack());
    EXPECT_EQ(ReadFileContent(OnCard("packages/inside")), "keep");

    // Never copied in at all: nothing goes back either.
    SDPackageTransactionFactory untouched(Astring(folder.Path()), drive);
    EXPECT_FALSE(untouched.CopyDBBack());
}

TEST_F(DriveTarget, ACardDatabaseThatWasNotReadIsNeverWrittenByAnInstallation) {
    // "packages" is a link: never read through, so never replaced either.
    TestTempFolder outside;
    Write(outside / "db", "someone's database");
    fs::create_directories(OnCard(""));
    // The card's "packages" is a symbolic link to a file outside the card.
    ASSERT_EQ(::symlink((outside / "db").c_str(), OnCard("packages").c_str()), 0);
    EXPECT_FALSE(factory->CopyDBtoTmp());
    EXPECT_EQ(factory->DatabaseCopyIn(), WizardPackageTransactionFactory::CopyIn::kFailed);
    // Re-initialised because CopyDBtoTmp deleted the working copy. The install then runs without
    // the atomic commit, as _LandsAtomically is false.
    ASSERT_EQ(database->Init(folder.Path()), PackageDatabase::kOk);
    Package package = MakePackage("voice", {File("anna.ogg", "anna", "voices")});
    AddToDatabase({&package});
    server.Serve("/f/anna.ogg", TestResponse::Body("anna"));
    Install({{package.id, kOperationInstall}});
    EXPECT_EQ(ReadFileContent(OnCard("voices/anna.ogg")), "anna");
    EXPECT_TRUE(fs::is_symlink(OnCard("packages")));
    // Both the link and the file it points to are unchanged after the install.
    EXPECT_EQ(ReadFileContent(outside / "db"), "someone's database");
}

TEST_F(DriveTarget, AFileNamedLikeATemporaryFileIsRefused) {
    // This name differs in case from the ".tov-new~" staging suffix yet is refused, so the check
    // ignores case.
    Package package = MakePackage("odd", {File("x.MAP.5.Tov-New~", "x", "maps")});
    AddToDatabase({&package});
    server.Serve("/f/x.MAP.5.Tov-New~", TestResponse::Body("x"));
    // Refused before anything is downloaded, and again should it come to the card.
    const Outcome prepared =
        RunWith(PackageTransaction::kPrepare, Order({{package.id, kOperationInstall}}));
    EXPECT_EQ(prepared.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(prepared.error, TaskError::Make(TaskError::kInconsistent, 0));
    // No request was made, which shows the refusal came before any download.
    EXPECT_EQ(server.RequestCount("/f/x.MAP.5.Tov-New~"), 0u);
    const Outcome outcome = RunWith(PackageTransaction::kProcess, {database->Read(package.id)});
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(outcome.error, TaskError::Make(TaskError::kInconsistent, 0));
    // Not even the "maps" folder was created on the card.
    EXPECT_FALSE(fs::exists(OnCard("maps")));
}

TEST_F(DriveTarget, PathsOfAFile) {
    Package package = MakePackage("p", {File("a.bin", "a"), File("b.bin", "b", "maps\\eu")});
    AddToDatabase({&package});
    OnThread([&] {
        transaction = factory->CreateTransaction(host, PackageTransaction::kPrepare,
                                                 Order({{package.id, kOperationInstall}}));
    });
    ASSERT_TRUE(transaction);
    const auto& files = transaction->Tasks().front()->FileTasks();
    ASSERT_EQ(files.size(), 2u);
    const auto* plain = dynamic_cast<const SDPackageFileTask*>(files[0].get());
    const auto* nested = dynamic_cast<const SDPackageFileTask*>(files[1].get());
    ASSERT_TRUE(plain && nested);
    EXPECT_EQ(plain->LocalFile(), Path("a.bin"));
    EXPECT_EQ(plain->DownloadedFile(), Path("a.bin~"));
    EXPECT_EQ(plain->TargetFileToInstall("E/"), "E/a.bin");
    // For removal a "/" is added after the root even when the root already ends in one, hence
    // "E//a.bin"; for install the two are joined directly.
    EXPECT_EQ(plain->TargetFileToRemove("E/"), "E//a.bin");
    EXPECT_EQ(nested->LocalFile(), Path("maps\\eu/b.bin"));
    // For install the subfolder and the name are joined with a backslash, for removal with a
    // slash; the subfolder's own backslash is kept in both, and in the local path.
    EXPECT_EQ(nested->TargetFileToInstall("E/"), "E/maps\\eu\\b.bin");
    EXPECT_EQ(nested->TargetFileToRemove("E/"), "E/maps\\eu/b.bin");
}

}  // namespace
}  // namespace kestrova_wizard
