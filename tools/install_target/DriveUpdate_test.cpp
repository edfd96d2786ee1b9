// An update of an application and a map on a card folder, interrupted in every way a user
// meets: what the card records as installed is there, whole, in exactly one version.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/install_target/RemovableDrives.h"
#include "tools/install_target/SDPackageTransactionFactory.h"
#include "tools/install_target/TargetTempNames.h"
#include "updaterlib/PackageFileTask.h"
#include "updaterlib/PackageTransactionTestSupport_test.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;
using quorvalib::network::http::testing::FlakyHttpServer;
using quorvalib::network::http::testing::FlakyResponse;
using quorvalib::network::http::testing::TestResponse;
using namespace updaterlib;
using updaterlib::testing::Outcome;

// What the card's database records: name -> version of every installed package.
std::map<std::string, std::string> InstalledOnCard(const std::string& database) {
    // Builds the name-to-version map from the rows the query selects. If the database cannot be
    // opened, the query is skipped and the result stays empty, so a missing card database compares
    // as "nothing installed".
    std::map<std::string, std::string> installed;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT name, version FROM tov_packages WHERE status = 4",
            [](void* list, int, char** values, char**) {
                // sqlite3_exec calls this once per row, passing the map through its void pointer.
                // Returning 0 keeps it going through every row.
                auto& map = *static_cast<std::map<std::string, std::string>*>(list);
                // A name that comes back twice means the card records two installed versions of
                // one package, which the test counts as a failure of its own.
                EXPECT_EQ(map.count(values[0]), 0u) << values[0] << " recorded twice";
                map[values[0]] = values[1];
                return 0;
            },
            &installed, nullptr);
    }
    // Closed on every path: sqlite3_open_v2 can hand back a handle even when it fails, and closing
    // a null handle does nothing.
    sqlite3_close(db);
    return installed;
}

// path -> content of one version's files.
using Contents = std::map<std::string, std::string>;

// The two versions of each package share one path (navigator.bin, maps/cz.map) and each has a file
// of its own. ExpectWhole can then check both the replaced content and the removal of the other
// version's own files.
const Contents kAppV1 = {{"navigator.bin", "navigator 1"}, {"config/defaults.cfg", "volume=7"}};
const Contents kAppV2 = {{"navigator.bin", "navigator 2"}, {"lang/en.txt", "english"}};
// The 200000-byte map file is large enough for a download to be cut off partway through, well
// before its end.
const Contents kMapV1 = {{"maps/cz.map", std::string(200000, '1')}, {"maps/cz.old", "old"}};
const Contents kMapV2 = {{"maps/cz.map", std::string(200000, '2')}, {"maps/cz.idx", "index"}};

class DriveUpdate : public updaterlib::testing::TransactionBench {
protected:
    void SetUp() override {
        TransactionBench::SetUp();
        ASSERT_TRUE(flaky.Running());
        // Root and letter both come from the card folder, so the factory installs into that folder
        // as a drive.
        drive.root = drive.letter = DriveRootOf(Astring(card.Path()));
        factory = std::make_shared<SDPackageTransactionFactory>(Astring(folder.Path() + "/"),
                                                                drive, kShortRetryMs);
        factory->SetProgramFolder(Astring(program.Path()));
        // A card without a database yet: a new one goes back.
        EXPECT_FALSE(factory->CopyDBtoTmp());
        // The database lives in the work folder on the computer. Update copies it back to the card
        // after each processing.
        ASSERT_EQ(database->Init(folder.Path()), PackageDatabase::kOk);
        fs::create_directories(OnCard(""));
        // Put there before any install, so ExpectWhole can show that no update touches the
        // navigator's settings.
        Put(OnCard("cvars.bin"), "the navigator's own settings");
    }

    static void Put(const std::string& path, const std::string& content) {
        // Creates the parent folders first, so nested paths such as "maps/cz.map" can be written
        // directly.
        fs::create_directories(fs::path(path).parent_path());
        WriteFileContent(path, content);
    }

    std::string OnCard(const std::string& relative) const {
        return card / ("Quorva GPS Navigation/" + relative);
    }

    Package Make(const std::string& name, const std::string& version, const Contents& contents,
                 bool flakyFiles) {
        // Only the name "navigator" makes an application; every other name makes a map.
        Package package(name, version, name == "navigator" ? kTypeApplication : kTypeMap, false);
        for (const auto& [path, content] : contents) {
            const fs::path relative(path);
            // Each path is split into its file name and its folder, for example
            // "config/defaults.cfg" becomes "defaults.cfg" in "config".
            PackageFile file = File(relative.filename().string(), content,
                                    relative.parent_path().string());
            // Only the new versions are fetched from the flaky server, at "/" plus the same
            // relative path; the tests serve those paths on it. The old versions keep the source
            // File gives them.
            if (flakyFiles) file.source_path = flaky.Url("/" + path);
            package.size += static_cast<uint32_t>(content.size());
            package.files.push_back(file);
        }
        package.groups = {"G"};
        package.status = kStatusAvailable;
        package.operation = kOperationNone;
        return package;
    }

    void Merge(const std::vector<Package>& packages) {
        PackageGroup group;
        group.name = "G";
        ASSERT_EQ(database->UpdateDatabase({group}, packages), PackageDatabase::kOk);
    }

    // Prepares and (when that worked) processes the orders as the updater service does;
    // the copy back follows a processing, as in the install flow.
    void Update(const std::vector<int32_t>& ids, Outcome& prepared, Outcome& processed) {
        std::vector<PackageOrder> orders;
        for (int32_t id : ids) orders.push_back({id, kOperationInstall});
        // A failed prepare returns at once and leaves `processed` holding whatever the caller
        // passed in. That is why the test checks that value only on the paths where processing
        // ran.
        prepared = RunWith(PackageTransaction::kPrepare, Order(orders));
        if (prepared.result != TransactionStatusEvent::kDone) return;
        std::vector<Package> list, preparing, ready;
        EXPECT_EQ(database->GetPackagesToUninstall(list), PackageDatabase::kOk);
        EXPECT_EQ(database->GetPreparingPackages(preparing), PackageDatabase::kOk);
        EXPECT_EQ(database->GetPackagesReadyToInstall(ready), PackageDatabase::kOk);
        // Processing gets the packages to uninstall first, then those still preparing, then those
        // ready to install.
        list.insert(list.end(), preparing.begin(), preparing.end());
        list.insert(list.end(), ready.begin(), ready.end());
        processed = RunWith(PackageTransaction::kProcess, list);
        // The copy back is expected to succeed even after a processing that was aborted.
        EXPECT_TRUE(factory->CopyDBBack());
    }

    Outcome RunWith(int32_t mode, const std::vector<Package>& packages) {
        return TransactionBench::RunWith(*factory, mode, packages);
    }

    // Files and database agree: each recorded version's files byte for byte, the other
    // version's own files gone, no temporary file, the navigator's settings untouched.
    void ExpectWhole(const std::map<std::string, std::string>& expected) {
        EXPECT_EQ(InstalledOnCard(OnCard("packages")), expected);
        const std::map<std::string, std::pair<Contents, Contents>> versions = {
            {"navigator", {kAppV1, kAppV2}}, {"map-cz", {kMapV1, kMapV2}}};
        for (const auto& [name, version] : expected) {
            const auto& [v1, v2] = versions.at(name);
            // Any version other than "1.0" is checked against the second content set.
            const Contents& now = version == "1.0" ? v1 : v2;
            const Contents& other = version == "1.0" ? v2 : v1;
            for (const auto& [path, content] : now) {
                EXPECT_EQ(ReadFileContent(OnCard(path)), content) << name << " " << path;
            }
            for (const auto& [path, content] : other) {
                // Paths shared by both versions were already compared byte for byte above, so only
                // each version's own files must be gone.
                if (now.count(path) == 0) {
                    EXPECT_FALSE(fs::exists(OnCard(path))) << path;
                }
            }
        }
        // Walks the whole card, so a leftover temporary name in any folder fails the check.
        for (const auto& entry : fs::recursive_directory_iterator(card.Path())) {
            EXPECT_FALSE(ParseTempName(entry.path().filename().string())) << entry.path();
        }
        EXPECT_EQ(ReadFileContent(OnCard("cvars.bin")), "the navigator's own settings");
    }

    // Serves the new versions' files; the bench's own server serves the old ones.
    FlakyHttpServer flaky;
    TestTempFolder card;
    TestTempFolder program;
    LogicalDrive drive;
    std::shared_ptr<SDPackageTransactionFactory> factory;
};

TEST_F(DriveUpdate, AnInterruptedUpdateLeavesEveryPackageWholeInOneVersion) {
    enum class Stop { kNone, kCancelDownload, kAbortProcessing };
    struct Case {
        const char* name;
        FlakyResponse mapFile;  // what the new map's big file answers
        Stop stop;
        std::map<std::string, std::string> expected;
    };
    const std::string newMap = kMapV2.at("maps/cz.map");
    // Any failure during the download leaves both packages at 1.0. Only an abort once processing
    // has begun, after the application is committed, leaves a mix: the application at 2.0 and the
    // map at 1.0.
    const std::vector<Case> cases = {
        {"503", FlakyResponse::Answer("busy", 503), Stop::kNone,
         {{"map-cz", "1.0"}, {"navigator", "1.0"}}},
        {"reset", FlakyResponse::Reset(newMap, 1000), Stop::kNone,
         {{"map-cz", "1.0"}, {"navigator", "1.0"}}},
        {"trickle, cancelled", FlakyResponse::Stall(newMap, 1000), Stop::kCancelDownload,
         {{"map-cz", "1.0"}, {"navigator", "1.0"}}},
        {"aborted while processing", FlakyResponse::Answer(newMap), Stop::kAbortProcessing,
         {{"map-cz", "1.0"}, {"navigator", "2.0"}}},
        {"served", FlakyResponse::Answer(newMap), Stop::kNone,
         {{"map-cz", "2.0"}, {"navigator", "2.0"}}},
    };
    // Touched by calls posted to the service thread: they outlive no iteration.
    bool stopped = false;
    int mapFilesStaged = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Reset for each case, because the hooks read these values through references.
        stopped = false;
        mapFilesStaged = 0;
        // The old versions on the card, as an earlier run left them.
        fs::remove_all(OnCard("maps"));
        Package app1 = Make("navigator", "1.0", kAppV1, false);
        Package map1 = Make("map-cz", "1.0", kMapV1, false);
        // The old versions were made without flaky sources, so their files are served from the
        // bench server under "/f/" plus the file name.
        for (const Contents* contents : {&kAppV1, &kMapV1}) {
            for (const auto& [path, content] : *contents) {
                server.Serve("/f/" + fs::path(path).filename().string(),
                             TestResponse::Body(content));
            }
        }
        Merge({app1, map1});
        const int32_t app1Id = database->IdOf("navigator", "1.0");
        const int32_t map1Id = database->IdOf("map-cz", "1.0");
        Outcome prepared, processed;
        // Installs the old versions first. Each case then starts from a complete 1.0 install that
        // has been checked.
        Update({app1Id, map1Id}, prepared, processed);
        ASSERT_EQ(processed.result, TransactionStatusEvent::kDone);
        ExpectWhole({{"map-cz", "1.0"}, {"navigator", "1.0"}});

        // The new versions: the application's files always come, the map's as the case says.
        for (const auto& [path, content] : kAppV2) flaky.Serve("/" + path, {FlakyResponse::Answer(content)});
        // Only the map's large file varies from case to case; its index file and the application's
        // files are always served.
        flaky.Serve("/maps/cz.map", {each.mapFile});
        flaky.Serve("/maps/cz.idx", {FlakyResponse::Answer(kMapV2.at("maps/cz.idx"))});
        Merge({Make("navigator", "2.0", kAppV2, true), Make("map-cz", "2.0", kMapV2, true)});
        const int32_t app2Id = database->IdOf("navigator", "2.0");
        const int32_t map2Id = database->IdOf("map-cz", "2.0");

        host.onProgress = [&](const ProgressEvent& progress) {
            // Acts once, on the first report with bytes received for cz.map. The abort is posted
            // to the service thread rather than called from inside the progress callback.
            if (each.stop != Stop::kCancelDownload || stopped || progress.done == 0) return;
            if (progress.text != "cz.map") return;
            stopped = true;
            thread->PostCall([this] { transaction->Abort(); });
        };
        host.onProcessProgress = [&](PackageTransaction&) {
            // Once the new application is in place and the map's first file staged.
            thread->PostCall([&, this] {
                // This check runs on the service thread, so it reads the tasks there and returns
                // until the map's task exists.
                if (each.stop != Stop::kAbortProcessing || stopped) return;
                const auto& tasks = transaction->Tasks();
                const auto map = std::find_if(tasks.begin(), tasks.end(), [&](const auto& task) {
                    return task->GetPackage().id == map2Id;
                });
                if (map == tasks.end()) return;
                int staged = 0;
                // Counts the map's file tasks in the compared state. The abort fires at the first
                // progress where at least one is in that state.
                for (const auto& file : (*map)->FileTasks()) staged += file->State() == 9;
                if (staged == 0) return;
                stopped = true;
                mapFilesStaged = staged;
                transaction->Abort();
            });
        };
        Update({app2Id, map2Id}, prepared, processed);
        // Cleared, so the hooks of this case cannot fire during the next case's install of the old
        // versions.
        host.onProgress = nullptr;
        host.onProcessProgress = nullptr;
        if (each.stop == Stop::kAbortProcessing) {
            // Exactly one map file had been staged when the abort came, and processing reports the
            // cancellation as its error.
            EXPECT_EQ(mapFilesStaged, 1);
            EXPECT_EQ(processed.error, TaskError::Cancelled());
        }
        ExpectWhole(each.expected);

        // The next run's recovery finds nothing to change.
        SDPackageTransactionFactory next(Astring(folder.Path() + "/"), drive, kShortRetryMs);
        EXPECT_TRUE(next.CopyDBtoTmp());
        ExpectWhole(each.expected);
        ASSERT_EQ(database->Init(folder.Path()), PackageDatabase::kOk);
        // The next case starts from an empty card database.
        ASSERT_TRUE(database->Execute("DELETE FROM tov_package_files"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_grouped_packages"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_packages"));
        // Clears the install folder except cvars.bin, which every case expects to find unchanged.
        for (const auto& entry : fs::directory_iterator(OnCard(""))) {
            if (entry.path().filename() != "cvars.bin") fs::remove_all(entry.path());
        }
    }
}

// Both packages updated on a card that holds neither new version beside its old one: each old
// version is read back just before its successor's files are staged and dropped right after
// its commit, so the computer holds one package at a time.
TEST_F(DriveUpdate, OldVersionsWaitOnTheComputerOneAtATime) {
    for (const Contents* contents : {&kAppV1, &kMapV1}) {
        for (const auto& [path, content] : *contents) {
            server.Serve("/f/" + fs::path(path).filename().string(), TestResponse::Body(content));
        }
    }
    Merge({Make("navigator", "1.0", kAppV1, false), Make("map-cz", "1.0", kMapV1, false)});
    const int32_t app1Id = database->IdOf("navigator", "1.0");
    const int32_t map1Id = database->IdOf("map-cz", "1.0");
    Outcome prepared, processed;
    Update({app1Id, map1Id}, prepared, processed);
    ASSERT_EQ(processed.result, TransactionStatusEvent::kDone);

    for (const Contents* contents : {&kAppV2, &kMapV2}) {
        for (const auto& [path, content] : *contents) {
            flaky.Serve("/" + path, {FlakyResponse::Answer(content)});
        }
    }
    Merge({Make("navigator", "2.0", kAppV2, true), Make("map-cz", "2.0", kMapV2, true)});
    const int32_t app2Id = database->IdOf("navigator", "2.0");
    const int32_t map2Id = database->IdOf("map-cz", "2.0");
    // Names the old versions, by their ids, as the ones to hold on the computer while their
    // successors land.
    factory->HoldWhileLanding({app1Id, map1Id}, 0);
    // After each staged file: the old versions waiting on the computer then.
    const fs::path held = fs::path(folder.Path()) / "held";
    size_t most = 0;
    std::set<std::string> seen;
    host.onProcessProgress = [&](PackageTransaction&) {
        std::error_code ec;
        size_t now = 0;
        // The error code turns a missing held folder into a count of zero instead of an exception.
        for (const auto& cardFolder : fs::directory_iterator(held, ec)) {
            for (const auto& package : fs::directory_iterator(cardFolder.path(), ec)) {
                ++now;
                seen.insert(package.path().filename().string());
            }
        }
        most = std::max(most, now);
    };
    Update({app2Id, map2Id}, prepared, processed);
    host.onProcessProgress = nullptr;
    EXPECT_EQ(processed.result, TransactionStatusEvent::kDone);
    // A peak of one at every progress shows that the two old versions were never held on the
    // computer at the same time.
    EXPECT_EQ(most, 1u);
    // The folder names are the package ids, so seeing both ids shows that each old version was
    // held at some point.
    EXPECT_EQ(seen, (std::set<std::string>{std::to_string(app1Id), std::to_string(map1Id)}));
    ExpectWhole({{"map-cz", "2.0"}, {"navigator", "2.0"}});
    std::error_code ec;
    // After a successful update each held copy has been dropped, leaving "held" empty or gone.
    EXPECT_TRUE(!fs::exists(held, ec) || fs::is_empty(held, ec));

    // An old version that no longer matches its record is never taken off the card: the
    // package fails saying why, and the card keeps it.
    Merge({Make("map-cz", "3.0", kMapV1, true)});
    for (const auto& [path, content] : kMapV1) {
        flaky.Serve("/" + path, {FlakyResponse::Answer(content)});
    }
    // The card's cz.map no longer matches the checksum recorded for 2.0. Hold refuses before
    // removing anything from the card, and drops its partial copy.
    Put(OnCard("maps/cz.map"), "worn");
    factory->HoldWhileLanding({map2Id}, 0);
    Update({database->IdOf("map-cz", "3.0")}, prepared, processed);
    EXPECT_TRUE(processed.error.IsError());
    EXPECT_EQ(ReadFileContent(OnCard("maps/cz.map")), "worn");
    // The refused hold left the 2.0 map's files on the card, and the database still records 2.0
    // for both packages.
    EXPECT_EQ(ReadFileContent(OnCard("maps/cz.idx")), kMapV2.at("maps/cz.idx"));
    EXPECT_EQ(InstalledOnCard(OnCard("packages")),
              (std::map<std::string, std::string>{{"map-cz", "2.0"}, {"navigator", "2.0"}}));
    // The refused hold also removed its own folders, so nothing is left held.
    EXPECT_TRUE(!fs::exists(held, ec) || fs::is_empty(held, ec));
}

}  // namespace
}  // namespace kestrova_wizard
