/*
 * Tests of PackageTransaction, run through the TransactionBench fixture. Each test puts packages
 * into a test database and has a local server answer file requests, then runs a transaction
 * through Run in prepare or process mode and gets back an Outcome with its started flag, result
 * and error. Afterwards the tests look at the database rows, the files in the test folder, the log
 * lines and the server's request list. Hooks on host run while the transaction works, to watch or
 * to step in. OnThread and PostCall run code on the service thread, which is where the transaction
 * is created, aborted and queried. Table-driven tests empty the three catalogue tables after each
 * round so that the next round starts from an empty catalogue.
 */
#include "updaterlib/PackageTransaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "updaterlib/LocalPackageFileTask.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageFileTask.h"
#include "updaterlib/PackageTransactionTestSupport_test.h"

namespace updaterlib::testing {
namespace {

using quorvalib::network::http::testing::TestResponse;

// Reads the whole file as bytes; a path that cannot be opened gives an empty string, not an error.
std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first so nested targets such as maps/eu/b.bin can be written; an
// existing file is overwritten and failures are not reported.
void Write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Two overloads so that the case tables can give the category either as a bare number, as in
// Error(1, 404), or as a TaskError::Category enumerator.
TaskError Error(uint32_t category, uint32_t code) { return TaskError::Make(category, code); }
TaskError Error(TaskError::Category category, uint32_t code) {
    return TaskError::Make(category, code);
}

// Every test package is version "1.0" of type kTypeMap; the update test depends on that version
// when it looks packages up with IdOf.
Package MakePackage(const std::string& name, std::vector<PackageFile> files) {
    Package package(name, "1.0", kTypeMap, false);
    package.files = std::move(files);
    return package;
}

// Every package of an aborted transaction is back as before: available, no order, files not
// downloaded and no "~" copies.
void ExpectReverted(TestDatabase& database, const Package& package, const TestTempFolder& folder) {
    // Reads the row again by id so the check sees what the transaction wrote, not the caller's
    // copy; each file's "~" copy is looked for under the test folder.
    const Package now = database.Read(package.id);
    EXPECT_EQ(now.status, kStatusAvailable) << package.name;
    EXPECT_EQ(now.operation, kOperationNone) << package.name;
    for (const PackageFile& file : now.files) {
        EXPECT_EQ(file.mode, kFileNotDownloaded) << file.file_path;
        EXPECT_FALSE(std::filesystem::exists(folder / (file.file_path + "~"))) << file.file_path;
    }
}

class Transactions : public TransactionBench {
protected:
    // Matches channel, level and message exactly; the tests use level 3 for progress and success
    // lines and level 2 for failures.
    bool Logged(const std::string& channel, int level, const std::string& message) {
        const auto lines = log.Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
            return line.channel == channel && line.level == level && line.message == message;
        });
    }
    // Returns the index of the first line with this exact message, or the line count when none
    // matches, so a missing message sorts after every logged one.
    size_t LogIndex(const std::string& message) {
        const auto lines = log.Lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].message == message) return i;
        }
        return lines.size();
    }
    // Requests for each path, in arrival order.
    std::vector<std::string> RequestedPaths() {
        std::vector<std::string> paths;
        for (const auto& request : server.Requests()) paths.push_back(request.path);
        return paths;
    }
};

// The three files differ in size and b.bin goes into a subfolder. The test checks mode 1 for every
// file before preparation, 4 after it and 5 after processing.
TEST_F(Transactions, PackageWithSeveralFilesIsPreparedThenInstalled) {
    const std::string a = "first file", b(70000, 'b'), c = "third file";
    Package package = MakePackage("europe", {File("a.bin", a), File("b.bin", b, "maps/eu"),
                                             File("c.bin", c)});
    package.size = static_cast<uint32_t>(a.size() + b.size() + c.size());
    package.translation = "Europe 2012";
    AddToDatabase({&package});
    for (const auto& name : {"a.bin", "b.bin", "c.bin"}) {
        // Picks the body by the first letter of the file name, so each path serves the content its
        // checksum was made from.
        const std::string content = name[0] == 'a' ? a : name[0] == 'b' ? b : c;
        server.Serve(std::string("/f/") + name, TestResponse::Body(content));
    }
    EXPECT_EQ(Modes(package.id), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(database->Read(package.id).status, kStatusAvailable);

    // What the database says while the files are downloaded and checked.
    std::set<int32_t> modesSeen, statusesSeen;
    // Reads the database during preparation, so the sets collect the intermediate status and file
    // modes that the end state alone cannot show.
    host.onProgress = [&](const ProgressEvent&) {
        const Package now = database->Read(package.id);
        statusesSeen.insert(now.status);
        for (const auto& file : now.files) modesSeen.insert(file.mode);
    };
    // Prepare ends with each file stored as its "~" copy; the real name such as a.bin appears only
    // when the package is processed.
    const Outcome prepared = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
    EXPECT_TRUE(prepared.started);
    EXPECT_EQ(prepared.result, TransactionStatusEvent::kDone);
    EXPECT_FALSE(prepared.error.IsError());
    EXPECT_TRUE(statusesSeen.count(kStatusPreparing));
    EXPECT_TRUE(modesSeen.count(kFileDownloading));
    EXPECT_TRUE(modesSeen.count(kFileDownloaded));
    EXPECT_EQ(Modes(package.id), (std::vector<int32_t>{4, 4, 4}));
    Package now = database->Read(package.id);
    EXPECT_EQ(now.status, kStatusPrepared);
    EXPECT_EQ(now.operation, kOperationInstall);
    EXPECT_EQ(Content(Path("a.bin~")), a);
    EXPECT_EQ(Content(Path("maps/eu/b.bin~")), b);
    EXPECT_FALSE(Exists(Path("a.bin")));

    // Progress covers the whole preparation and ends with everything checked.
    const auto progress = host.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().kind, ProgressEvent::kDownloading);
    EXPECT_EQ(progress.back().kind, ProgressEvent::kChecking);
    // Progress counts each byte twice, once when it is downloaded and once when it is checked.
    // With 10, 70000 and 10 bytes the size is 70020, so the last event reports 140040 done out of
    // 140040.
    EXPECT_EQ(progress.back().total, 2u * package.size);
    EXPECT_EQ(progress.back().done, 2u * package.size);
    EXPECT_EQ(progress.back().itemDone, 2u * package.size);
    for (const auto& each : progress) {
        EXPECT_LE(each.done, each.total);
        EXPECT_EQ(each.package.str(), "Europe 2012");  // what the wizard shows as the current item
    }

    EXPECT_TRUE(Logged("StatusReports", 3, "File a.bin successfully downloaded with code 200"));
    EXPECT_TRUE(Logged("StatusReports", 3, "MD5 check of file b.bin finished successfully"));
    EXPECT_TRUE(Logged("PackageTransaction", 3, "Package europe is downloaded, starting check."));
    EXPECT_TRUE(Logged("PackageTransaction", 3, "Package europe is prepared."));

    // Processing installs what was prepared; the work is counted in files.
    std::vector<std::pair<uint64_t, uint64_t>> work;
    // Sums the install work over all tasks of the running transaction each time processing reports
    // progress; the expected {1,3}, {2,3}, {3,3} is one step per installed file out of three
    // files.
    host.onProcessProgress = [&](PackageTransaction& running) {
        uint64_t done = 0, total = 0;
        for (const auto& task : running.Tasks()) {
            done += task->InstallWorkDone();
            total += task->InstallWorkTotal();
        }
        work.emplace_back(done, total);
    };
    std::vector<Package> ready;
    // Processing is given the packages the database reports as ready to install, which is the one
    // just prepared.
    ASSERT_EQ(database->GetPackagesReadyToInstall(ready), PackageDatabase::kOk);
    ASSERT_EQ(ready.size(), 1u);
    const Outcome processed = Run(PackageTransaction::kProcess, ready);
    EXPECT_TRUE(processed.started);
    EXPECT_EQ(processed.result, TransactionStatusEvent::kDone);
    EXPECT_EQ(work, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(Modes(package.id), (std::vector<int32_t>{5, 5, 5}));
    now = database->Read(package.id);
    EXPECT_EQ(now.status, kStatusInstalled);
    EXPECT_EQ(now.operation, kOperationNone);
    EXPECT_EQ(Content(Path("a.bin")), a);
    EXPECT_EQ(Content(Path("maps/eu/b.bin")), b);
    EXPECT_EQ(Content(Path("c.bin")), c);
    EXPECT_FALSE(Exists(Path("a.bin~")));
    EXPECT_FALSE(Exists(Path("maps/eu/b.bin~")));
    EXPECT_TRUE(Logged("PackageTransaction", 3, "Package europe is installed."));
    EXPECT_EQ(server.RequestCount("/f/a.bin"), 1u);  // processing downloads nothing

    // aborted starts true, so the expectation below passes only if Abort really returned false
    // once the transaction had ended.
    bool aborted = true;
    OnThread([&] { aborted = transaction->Abort(); });
    EXPECT_FALSE(aborted) << "an ended transaction cannot be aborted";
    EXPECT_EQ(database->Read(package.id).status, kStatusInstalled);
}

TEST_F(Transactions, PreparationProgressCoversEveryPackage) {
    // Sizes of 5000 and 3000 give a total of 2 * 8000 = 16000, with per-item totals of 10000 for
    // a.bin and 6000 for b.bin.
    const std::string a(5000, 'a'), b(3000, 'b');
    Package first = MakePackage("first", {File("a.bin", a)});
    Package second = MakePackage("second", {File("b.bin", b)});
    first.size = static_cast<uint32_t>(a.size());
    second.size = static_cast<uint32_t>(b.size());
    AddToDatabase({&first, &second});
    server.Serve("/f/a.bin", TestResponse::Body(a));
    server.Serve("/f/b.bin", TestResponse::Body(b));
    ASSERT_EQ(Run(PackageTransaction::kPrepare, Order({{first.id, 4}, {second.id, 4}})).result, 0);

    const uint64_t total = 2 * (a.size() + b.size());
    const auto progress = host.Progress();
    ASSERT_FALSE(progress.empty());
    bool secondSeen = false;
    uint64_t last = 0;
    for (const ProgressEvent& each : progress) {
        // An event belongs to the second package when its text is the file name b.bin.
        const bool ofSecond = each.text == "b.bin";
        EXPECT_EQ(each.total, total);
        EXPECT_EQ(each.itemTotal, 2 * (ofSecond ? b.size() : a.size()));
        EXPECT_LE(each.itemDone, each.itemTotal);
        EXPECT_GE(each.done, last) << "progress went back";
        last = each.done;
        // When the second package first reports, the first package's 10000 must already be counted
        // in done, so done equals 10000 plus that event's itemDone.
        if (ofSecond && !secondSeen) {
            secondSeen = true;
            EXPECT_EQ(each.done, 2 * a.size() + each.itemDone) << "the first package counts";
        }
    }
    EXPECT_TRUE(secondSeen);
    EXPECT_EQ(progress.back().done, total);
}

TEST_F(Transactions, RemovalsComeFirstWhateverTheOrder) {
    // Three starting states: installed with its file on disk, only available, and prepared with
    // only its "~" copy on disk.
    Package installed = MakePackage("old", {File("old.bin", "old")});
    Package fresh = MakePackage("new", {File("new.bin", "new")});
    Package downloaded = MakePackage("half", {File("half.bin", "half")});
    AddToDatabase({&installed, &fresh, &downloaded});
    ASSERT_EQ(database->SetPackageStatus(installed.id, kStatusInstalled), 0);
    ASSERT_EQ(database->SetPackageStatus(downloaded.id, kStatusPrepared), 0);
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=5 WHERE pkgid=" +
                                  std::to_string(installed.id)));
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=4 WHERE pkgid=" +
                                  std::to_string(downloaded.id)));
    Write(Path("old.bin"), "old");
    Write(Path("half.bin~"), "half");
    // A file named like the prepared package's target but not installed by it; removing the
    // prepared package must delete only half.bin~ and leave this file as it is.
    Write(Path("half.bin"), "someone else's file of the same name");
    server.Serve("/f/new.bin", TestResponse::Body("new"));

    // The removal order also puts removal before installation when given last.
    std::vector<Package> orders =
        Order({{fresh.id, 4}, {installed.id, 2}, {downloaded.id, 2}});
    ASSERT_EQ(orders.size(), 3u);
    const Outcome outcome = Run(PackageTransaction::kPrepare, orders);
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kDone);

    // The fresh install is listed first in the orders, yet both uninstall messages come before its
    // download message.
    EXPECT_LT(LogIndex("Package old is uninstalled."), LogIndex("Package half is uninstalled."));
    EXPECT_LT(LogIndex("Package half is uninstalled."),
              LogIndex("Package new is downloaded, starting check."));
    // Being below the line count only proves that the message was logged.
    EXPECT_LT(LogIndex("Package new is prepared."), log.Lines().size());
    EXPECT_FALSE(Exists(Path("old.bin")));
    EXPECT_FALSE(Exists(Path("half.bin~")));
    EXPECT_EQ(Content(Path("half.bin")), "someone else's file of the same name");
    // A removed package goes back to available with no operation and its single file at mode 1,
    // whether it had been installed or only prepared.
    for (const Package& removed : {installed, downloaded}) {
        const Package now = database->Read(removed.id);
        EXPECT_EQ(now.status, kStatusAvailable) << removed.name;
        EXPECT_EQ(now.operation, kOperationNone) << removed.name;
        EXPECT_EQ(Modes(removed.id), std::vector<int32_t>{1}) << removed.name;
    }
    EXPECT_EQ(database->Read(fresh.id).status, kStatusPrepared);
}

TEST_F(Transactions, PreparingAnUpdateLeavesTheInstalledVersionAlone) {
    Package old = MakePackage("map", {File("map.bin", "old")});
    Package next = MakePackage("map", {File("map.bin", "new")});
    next.version = "2.0";
    AddToDatabase({&old, &next});
    // Looked up by name and version so each variable holds its own row; ASSERT_NE confirms the two
    // versions were stored as separate packages.
    old = database->Read(database->IdOf("map", "1.0"));
    next = database->Read(database->IdOf("map", "2.0"));
    ASSERT_NE(old.id, next.id);
    ASSERT_EQ(database->SetPackageStatus(old.id, kStatusInstalled), 0);
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=5 WHERE pkgid=" +
                                  std::to_string(old.id)));
    Write(Path("map.bin"), "old");
    server.Serve("/f/map.bin", TestResponse::Body("new"));
    std::vector<Package> ordered;
    // SetPackageOrders records the order and returns the ordered packages, which become the
    // transaction's input in place of the Order helper.
    ASSERT_EQ(database->SetPackageOrders({{next.id, kOperationInstall}}, ordered),
              PackageDatabase::kOk);
    const Outcome prepared = Run(PackageTransaction::kPrepare, ordered);
    EXPECT_EQ(prepared.result, TransactionStatusEvent::kDone);
    // Preparing version 2.0 writes only map.bin~, so the installed map.bin keeps the old bytes and
    // the old row stays installed with mode 5.
    EXPECT_EQ(Content(Path("map.bin")), "old");
    EXPECT_EQ(database->Read(old.id).status, kStatusInstalled);
    EXPECT_EQ(Modes(old.id), std::vector<int32_t>{5});
    EXPECT_EQ(database->Read(next.id).status, kStatusPrepared);

    // The processing then replaces it (first removal, then installation, on this target).
    std::vector<Package> removals;
    std::vector<Package> ready;
    ASSERT_EQ(database->GetPackagesToUninstall(removals), PackageDatabase::kOk);
    ASSERT_EQ(database->GetPackagesReadyToInstall(ready), PackageDatabase::kOk);
    // Removals go in front of the ready packages so that the old map.bin is uninstalled before the
    // new one is put in its place.
    removals.insert(removals.end(), ready.begin(), ready.end());
    EXPECT_EQ(Run(PackageTransaction::kProcess, removals).result, TransactionStatusEvent::kDone);
    EXPECT_EQ(Content(Path("map.bin")), "new");
    EXPECT_EQ(database->Read(old.id).status, kStatusAvailable);
    EXPECT_EQ(database->Read(next.id).status, kStatusInstalled);
}

TEST_F(Transactions, NothingToDoOrAlreadyPrepared) {
    Package prepared = MakePackage("ready", {File("ready.bin", "ready")});
    Package installed = MakePackage("done", {File("done.bin", "done")});
    AddToDatabase({&prepared, &installed});
    ASSERT_EQ(database->SetPackageStatus(prepared.id, kStatusPrepared), 0);
    ASSERT_EQ(database->SetPackageStatus(installed.id, kStatusInstalled), 0);

    // Installed and ordered again: no task at all.
    const Outcome none = Run(PackageTransaction::kPrepare, Order({{installed.id, 4}}));
    // An installed package ordered again yields no task at all: the transaction does not start and
    // no end is reported to the status recorder.
    EXPECT_FALSE(none.started);
    EXPECT_TRUE(status.Ends().empty());

    // Prepared: neither downloaded nor checked; the transaction ends at once with success.
    const Outcome skipped = Run(PackageTransaction::kPrepare, Order({{prepared.id, 4}}));
    // Unlike the installed case, this one is not started either, yet Run still reports kDone and
    // no request reaches the server.
    EXPECT_FALSE(skipped.started);
    EXPECT_EQ(skipped.result, TransactionStatusEvent::kDone);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(database->Read(prepared.id).status, kStatusPrepared);
}

// One row of the download table. result is 0 for success and 1 for failure, and requests lists the
// paths asked for since this case began, in order.
struct DownloadCase {
    const char* name;
    std::vector<TestResponse> script;  // for a.bin; b.bin and c.bin answer at once
    int32_t result;
    TaskError error;
    std::vector<std::string> requests;
};

TEST_F(Transactions, DownloadStatusesDecideRetryAndFailure) {
    const std::string body = "the real content";
    // Four cases ask for a.bin a second time, after b.bin and c.bin, and the 503 case asks only
    // once and never reaches the other files. Two cases give a single response for two requests,
    // so they rely on a script's last response answering every later request.
    const DownloadCase cases[] = {
        {"404 then found: retried once, behind the other files",
         {TestResponse::Status(404), TestResponse::Body(body)}, 0, {},
         {"/f/a.bin", "/f/b.bin", "/f/c.bin", "/f/a.bin"}},
        {"404 twice: the package fails",
         {TestResponse::Status(404)}, 1, Error(1, 404),
         {"/f/a.bin", "/f/b.bin", "/f/c.bin", "/f/a.bin"}},
        {"HTML 404 page counts as 404", {TestResponse::Html404()}, 1, Error(1, 404),
         {"/f/a.bin", "/f/b.bin", "/f/c.bin", "/f/a.bin"}},
        {"503 fails at once", {TestResponse::Status(503)}, 1, Error(1, 503), {"/f/a.bin"}},
        {"416 downloads again at once", {TestResponse::Status(416), TestResponse::Body(body)},
         0, {}, {"/f/a.bin", "/f/b.bin", "/f/c.bin", "/f/a.bin"}},
    };
    // round gives each package its own name, so the failure line that Logged looks for can only
    // have come from this case; the log is not cleared between rounds.
    int round = 0;
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.Serve("/f/a.bin", c.script);
        server.Serve("/f/b.bin", TestResponse::Body("b"));
        server.Serve("/f/c.bin", TestResponse::Body("c"));
        // The server keeps the requests of every earlier round, so only the part after this mark
        // is compared with the case.
        const size_t before = server.Requests().size();
        Package package = MakePackage("pkg" + std::to_string(round++),
                                      {File("a.bin", body), File("b.bin", "b"),
                                       File("c.bin", "c")});
        AddToDatabase({&package});
        // Left over from an earlier attempt; never part of the new file.
        Write(Path("a.bin~"), std::string(100, 'x'));
        // 416 must not wait for the retry delay: give it one no test would sit out.
        const bool at416 = c.script.front().status == 416;
        // The third argument is the retry delay in milliseconds; kShortRetryMs lets the 404
        // retries run within the test.
        const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}),
                                    at416 ? 600000 : kShortRetryMs);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.error, c.error);
        const auto paths = RequestedPaths();
        EXPECT_EQ(std::vector<std::string>(paths.begin() + before, paths.end()), c.requests);
        const Package now = database->Read(package.id);
        if (c.result == 0) {
            EXPECT_EQ(now.status, kStatusPrepared);
            // The 100 leftover bytes in a.bin~ are gone: the copy holds exactly the served body.
            EXPECT_EQ(Content(Path("a.bin~")), body);
        } else {
            EXPECT_EQ(now.status, kStatusPreparing);  // left for the next processing to remove
            // The failure line names the package, the category number 1 and the HTTP code taken
            // from the case's error.
            EXPECT_TRUE(Logged("PackageTransaction", 2,
                               "Package " + now.name +
                                   " has failed to DOWNLOAD, because category 1 code " +
                                   std::to_string(c.error.code) + ", no retry."));
        }
        // A fresh catalogue for the next case: this package is gone from it.
        ASSERT_TRUE(database->Execute("DELETE FROM tov_package_files"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_grouped_packages"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_packages"));
    }
}

TEST_F(Transactions, ChecksumMismatchDownloadsAgainThenFails) {
    // Both bodies are ten bytes long, so only the MD5 check can tell the bad one from the good.
    const std::string good = "good bytes", bad = "bad bytes!";
    struct Case {
        const char* name;
        std::vector<TestResponse> script;
        int32_t result;
        TaskError error;
    };
    const Case cases[] = {
        {"mismatch, then the right file", {TestResponse::Body(bad), TestResponse::Body(good)}, 0,
         {}},
        {"mismatch twice", {TestResponse::Body(bad)}, 1, Error(3, 1027)},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "m" + std::to_string(round++) + ".bin";
        server.Serve("/f/" + name, c.script);
        Package package = MakePackage(name, {File(name, good)});
        AddToDatabase({&package});
        const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.error, c.error);
        // Both cases make exactly two requests: the first success needs the second answer, and the
        // failure gives up after the second mismatch.
        EXPECT_EQ(server.RequestCount("/f/" + name), 2u);
        EXPECT_TRUE(Logged("StatusReports", 2,
                           "Failed MD5 check of file " + name + ": downloaded file has " +
                               Md5::Of(bad).HexDigest().str() +
                               ", should have " + Md5::Of(good).HexDigest().str()));
        // Each mismatch deletes the downloaded copy before anything else happens, so a second
        // download starts from nothing.
        EXPECT_TRUE(
            Logged("PackageFileTask", 3, "Deleted file " + name + " because invalid checksum"));
        if (c.result == 0) {
            EXPECT_EQ(Content(Path(name + "~")), good);
            EXPECT_EQ(Modes(package.id), std::vector<int32_t>{4});
        } else {
            // After the second mismatch nothing is left on disk and the file row goes back to mode
            // 1.
            EXPECT_FALSE(Exists(Path(name + "~")));
            EXPECT_EQ(Modes(package.id), std::vector<int32_t>{1});
        }
        ASSERT_TRUE(database->Execute("DELETE FROM tov_package_files"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_grouped_packages"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_packages"));
    }
}

// A checksum that is not a whole digest matches nothing: the file is never fetched nor
// installed, and its package fails with the reason the description gives.
TEST_F(Transactions, FileWithoutAWholeChecksumFailsItsPackage) {
    const std::string content = "map bytes";
    // An MD5 hex digest has 32 digits, so substr(0, 31) drops only the last one.
    const std::string hex = Md5::Of(content).HexDigest().str();
    std::string upper = hex;
    // Converting each char through unsigned char keeps the value passed to std::toupper in its
    // valid range.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string checksum;  // as the catalogue gives it
        bool installs;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"the first 8 digits", hex.substr(0, 8), false},
        {"all but the last digit", hex.substr(0, 31), false},
        {"not hexadecimal", std::string(32, 'z'), false},
        {"whole, in upper case", upper, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "c" + std::to_string(round++) + ".bin";
        server.Serve("/f/" + name, TestResponse::Body(content));
        PackageFile file = File(name, content);
        Md5DigestFromText(c.checksum, file.md5);  // as the catalogue's parser reads it
        Package package = MakePackage(name, {file});
        AddToDatabase({&package});
        const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
        // Only the whole upper-case digest prepares. Every partial or non-hex text fails the
        // package as kInconsistent with code 0 before any request, so nothing is written and the
        // mode never reaches 4.
        if (c.installs) {
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(Modes(package.id), std::vector<int32_t>{4});
        } else {
            EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
            EXPECT_EQ(outcome.error, Error(TaskError::kInconsistent, 0));
            EXPECT_EQ(server.RequestCount("/f/" + name), 0u);
            EXPECT_FALSE(Exists(Path(name + "~")));
            EXPECT_NE(Modes(package.id), std::vector<int32_t>{4});
        }
        ASSERT_TRUE(database->Execute("DELETE FROM tov_package_files"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_grouped_packages"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_packages"));
    }
}

TEST_F(Transactions, FailedDigestRepeatsTheCheckOnceThenFails) {
    server.Serve("/f/a.bin", TestResponse::Body("a"));
    server.Serve("/f/b.bin", TestResponse::Body("b"));
    Package package = MakePackage("p", {File("a.bin", "a"), File("b.bin", "b")});
    AddToDatabase({&package});
    // a.bin is downloaded before b.bin; take it away before anything checks it.
    host.onProgress = [&](const ProgressEvent& progress) {
        // Fires on every b.bin download event; removing a file that is already gone does nothing,
        // so later calls are harmless.
        if (progress.kind == ProgressEvent::kDownloading && progress.text == "b.bin") {
            std::filesystem::remove(Path("a.bin~"));
        }
    };
    // The check of a.bin fails because its copy is missing. The check is run twice, then the
    // package fails with a system error carrying ENOENT, while b.bin is still checked
    // successfully.
    const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(outcome.error, Error(TaskError::kSystem, ENOENT));
    EXPECT_EQ(server.RequestCount("/f/a.bin"), 1u);  // the check is repeated, not the download
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& line) {
                                return line.message == "MD5Sum of a.bin failed with error: 2";
                            }),
              2);
    EXPECT_TRUE(Logged("StatusReports", 3, "MD5 check of file b.bin finished successfully"));
}

TEST_F(Transactions, InstallingAFileAlreadyInstalledTouchesNothing) {
    // a.bin is already at mode 5 with nothing on disk; b.bin is at mode 4 with its "~" copy ready.
    Package package = MakePackage("p", {File("a.bin", "a"), File("b.bin", "b")});
    AddToDatabase({&package});
    ASSERT_EQ(database->SetPackageStatus(package.id, kStatusPrepared), 0);
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=5 WHERE file_path='a.bin'"));
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=4 WHERE file_path='b.bin'"));
    Write(Path("b.bin~"), "b");
    const Outcome outcome = Run(PackageTransaction::kProcess, Order({{package.id, 4}}));
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kDone);
    // a.bin is not created and does not fail the run: an installed file is skipped, and both rows
    // end at mode 5.
    EXPECT_FALSE(Exists(Path("a.bin")));
    EXPECT_EQ(Content(Path("b.bin")), "b");
    EXPECT_EQ(Modes(package.id), (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(database->Read(package.id).status, kStatusInstalled);
}

TEST_F(Transactions, AbortWhileARetryWaitsEndsAtOnce) {
    server.Serve("/f/a.bin", TestResponse::Status(404));
    Package package = MakePackage("p", {File("a.bin", "a")});
    AddToDatabase({&package});
    PackageTransactionFactory factory(600000);  // a wait no test would sit out
    // The transaction is built and started on the service thread, with its status notifier
    // connected so the recorder sees its end.
    OnThread([&] {
        transaction = factory.CreateTransaction(host, PackageTransaction::kPrepare,
                                                Order({{package.id, 4}}));
        quorvalib::core::Connect(status, transaction->StatusNotifier(), &StatusRecorder::OnStatus);
        EXPECT_TRUE(transaction->Start());
    });
    // Each look goes through the service thread's queue, behind the download's end.
    size_t pending = 0;
    // The bound stops the loop from spinning forever when no retry is ever scheduled; the ASSERT
    // below then reports that case.
    for (int look = 0; look < 100000 && pending == 0; ++look) {
        OnThread([&] { pending = transaction->PendingRetries(); });
    }
    ASSERT_EQ(pending, 1u) << "the 404 never asked for a retry";
    OnThread([&] { transaction->Abort(); });
    ASSERT_TRUE(status.WaitEnds(1));
    // Aborting during the retry wait ends the transaction as cancelled, and the package is
    // reverted as ExpectReverted describes.
    EXPECT_EQ(status.Ends()[0].error, TaskError::Cancelled());
    ExpectReverted(*database, package, folder);
}

TEST_F(Transactions, AbortDuringDownloadRevertsAndEndsCancelled) {
    // The server sends the first bytes of a.bin and then stops answering, so the download stays
    // open until the abort.
    server.Serve("/f/a.bin", TestResponse::Stall("the first bytes"));
    Package package = MakePackage("p", {File("a.bin", "never complete"), File("b.bin", "b")});
    AddToDatabase({&package});
    bool abortRequested = false;
    // abortRequested makes sure only one abort is posted, on the first download event. Abort is
    // posted to the service thread instead of being called inside the progress callback.
    host.onProgress = [&](const ProgressEvent& progress) {
        if (progress.kind != ProgressEvent::kDownloading || abortRequested) return;
        abortRequested = true;
        thread->PostCall([this] { transaction->Abort(); });  // as the service's cancel command
    };
    const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(outcome.error, TaskError::Cancelled());
    ExpectReverted(*database, package, folder);
    // Files are fetched one after another, so b.bin is never requested once the abort comes during
    // a.bin.
    EXPECT_EQ(server.RequestCount("/f/b.bin"), 0u);
    EXPECT_TRUE(Logged("PackageTransaction", 3, "Aborting current package transaction."));
}

TEST_F(Transactions, AbortDuringCheckRevertsAndEndsCancelled) {
    // 8 MiB of content, so the checking phase reports progress.
    const std::string big(8 * 1024 * 1024, 'z');
    server.Serve("/f/big.bin", TestResponse::Body(big));
    Package package = MakePackage("p", {File("big.bin", big)});
    AddToDatabase({&package});
    bool abortRequested = false;
    host.onProgress = [&](const ProgressEvent& progress) {
        if (progress.kind != ProgressEvent::kChecking || abortRequested) return;
        abortRequested = true;
        thread->PostCall([this] { transaction->Abort(); });
    };
    const Outcome outcome = Run(PackageTransaction::kPrepare, Order({{package.id, 4}}));
    // Confirms a checking event was seen, so the abort really came during the check and not after
    // it.
    EXPECT_TRUE(abortRequested);
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(outcome.error, TaskError::Cancelled());
    ExpectReverted(*database, package, folder);
}

TEST_F(Transactions, AbortDuringInstallationKeepsThePackagesAlreadyInPlace) {
    Package first = MakePackage("first", {File("1a", "1a"), File("1b", "1b")});
    Package second = MakePackage("second", {File("2a", "2a"), File("2b", "2b")});
    AddToDatabase({&first, &second});
    for (const std::string name : {"1a", "1b", "2a", "2b"}) {
        server.Serve("/f/" + name, TestResponse::Body(name));
    }
    // Both packages are prepared first, so processing only moves four ready "~" copies into place.
    ASSERT_EQ(Run(PackageTransaction::kPrepare, Order({{first.id, 4}, {second.id, 4}})).result, 0);

    int installed = 0;
    host.onProcessProgress = [&](PackageTransaction&) {
        // The abort is posted on the third file's progress, after both files of the first package
        // and one of the second.
        if (++installed == 3) thread->PostCall([this] { transaction->Abort(); });
    };
    std::vector<Package> ready;
    ASSERT_EQ(database->GetPackagesReadyToInstall(ready), PackageDatabase::kOk);
    const Outcome outcome = Run(PackageTransaction::kProcess, ready);
    EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(outcome.error, TaskError::Cancelled());
    EXPECT_EQ(installed, 3);
    // The first package was installed and recorded before the abort: its files are in place,
    // so it stays installed. The second is reverted.
    const Package kept = database->Read(first.id);
    EXPECT_EQ(kept.status, kStatusInstalled);
    EXPECT_EQ(kept.operation, kOperationNone);
    EXPECT_EQ(Modes(first.id), (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(Content(Path("1b")), "1b");
    ExpectReverted(*database, second, folder);
    // 2a was already moved into place before the abort and stays on disk, even though its package
    // row is reverted; 2b was never installed.
    EXPECT_EQ(Content(Path("1a")), "1a");
    EXPECT_EQ(Content(Path("2a")), "2a");
    EXPECT_FALSE(Exists(Path("2b")));
}

// A target whose installation the test holds until it lets go.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

class HeldFileTask : public LocalPackageFileTask {
public:
    HeldFileTask(PackageTask& task, const PackageFile& file, Gate& gate)
        : LocalPackageFileTask(task, file), gate_(gate) {}

protected:
    // Marks entry and wakes the waiting test, then blocks until the test releases it or kLongWait
    // passes. The lock is dropped before the normal install so the base work does not run while
    // holding it.
    TaskError InstallImpl(const JobContext& context) override {
        std::unique_lock guard(gate_.lock);
        gate_.entered = true;
        gate_.changed.notify_all();
        gate_.changed.wait_for(guard, kLongWait, [&] { return gate_.released; });
        guard.unlock();
        return LocalPackageFileTask::InstallImpl(context);
    }

private:
    Gate& gate_;
};

class HeldFactory : public PackageTransactionFactory {
public:
    explicit HeldFactory(Gate& gate) : gate_(gate) {}

protected:
    // Every file task that this factory's transactions create is a HeldFileTask sharing one gate.
    std::unique_ptr<PackageFileTask> _CreatePackageFileTask(PackageTask& task,
                                                            const PackageFile& file) override {
        return std::make_unique<HeldFileTask>(task, file, gate_);
    }

private:
    Gate& gate_;
};

TEST_F(Transactions, AbortWhileAFileIsBeingInstalledKeepsTheRevert) {
    Package package = MakePackage("p", {File("a.bin", "a")});
    AddToDatabase({&package});
    ASSERT_EQ(database->SetPackageStatus(package.id, kStatusPrepared), 0);
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=4"));
    // The package is already prepared, with its "~" copy on disk and its row at mode 4, so
    // processing goes straight to installation.
    Write(Path("a.bin~"), "a");
    Gate gate;
    HeldFactory factory(gate);
    OnThread([&] {
        transaction = factory.CreateTransaction(host, PackageTransaction::kProcess,
                                                Order({{package.id, 4}}));
        quorvalib::core::Connect(status, transaction->StatusNotifier(), &StatusRecorder::OnStatus);
        EXPECT_TRUE(transaction->Start());
    });
    {
        std::unique_lock guard(gate.lock);
        // Fails the test if installation never begins within kLongWait, instead of aborting a
        // transaction that is not yet installing.
        ASSERT_TRUE(gate.changed.wait_for(guard, kLongWait, [&] { return gate.entered; }));
    }
    OnThread([&] { transaction->Abort(); });
    // The abort reverts the row to mode 1 at once, while the install job is still held at the
    // gate.
    EXPECT_EQ(Modes(package.id), std::vector<int32_t>{1});
    {
        // The job now installs the file and records it, after the abort reverted it.
        std::lock_guard guard(gate.lock);
        gate.released = true;
        gate.changed.notify_all();
    }
    ASSERT_TRUE(status.WaitEnds(1));
    EXPECT_EQ(status.Ends()[0].error, TaskError::Cancelled());
    // Even though the held job then installs a.bin, the end is cancelled, the package is available
    // and the file row stays at mode 1.
    const Package now = database->Read(package.id);
    EXPECT_EQ(now.status, kStatusAvailable);
    EXPECT_EQ(now.operation, kOperationNone);
    EXPECT_EQ(Modes(package.id), std::vector<int32_t>{1});
}

TEST_F(Transactions, UnsafeOrIncompleteFilesFailTheirPackage) {
    // A sibling of the test folder, so "../" plus its name reaches it from inside the folder.
    const std::string outside = folder.Path() + "-outside";
    const std::string outsideName = std::filesystem::path(outside).filename().string();
    struct Case {
        const char* name;
        std::string filePath;
        std::string targetDir;
        bool withAddress;
        int32_t operation;
    };
    // Three cases escape the folder through the file path, the target folder or an absolute
    // folder. One removes such a file, and one has no download address. Each must fail its package
    // with Error(6, 0) without touching anything outside.
    const Case cases[] = {
        {"parent in the file path", "../" + outsideName, "", true, kOperationInstall},
        {"parent in the folder", outsideName, "..", true, kOperationInstall},
        {"absolute folder", "x", folder.Path() + "-abs", true, kOperationInstall},
        {"removal of an unsafe file", "../" + outsideName, "", true, kOperationUninstall},
        {"no download address", "plain.bin", "", false, kOperationInstall},
    };
    Write(outside, "not ours");
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageFile file = File("x", "x");
        file.file_path = c.filePath;
        file.target_dir = c.targetDir;
        // An empty source path means the file has no address to download from.
        if (!c.withAddress) file.source_path.clear();
        Package package = MakePackage("u" + std::to_string(round++), {file});
        AddToDatabase({&package});
        if (c.operation == kOperationUninstall) {
            // For the removal case the package is marked installed with its file at mode 5, so
            // that the order actually tries to delete the escaping path.
            ASSERT_EQ(database->SetPackageStatus(package.id, kStatusInstalled), 0);
            ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=5"));
        }
        const Outcome outcome =
            Run(PackageTransaction::kPrepare, Order({{package.id, c.operation}}));
        EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed);
        EXPECT_EQ(outcome.error, Error(6, 0));
        EXPECT_EQ(Content(outside), "not ours");
        EXPECT_FALSE(Exists(outside + "~"));
        EXPECT_FALSE(Exists(folder.Path() + "-abs"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_package_files"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_grouped_packages"));
        ASSERT_TRUE(database->Execute("DELETE FROM tov_packages"));
    }
    // Checked after all cases: no case, not even the one with a safe name, sent any request.
    EXPECT_TRUE(server.Requests().empty());
    std::filesystem::remove(outside);
}

TEST_F(Transactions, FailedRecordOfTheEndFinishesWithDatabaseError) {
    Package install = MakePackage("in", {File("in.bin", "in")});
    Package remove = MakePackage("out", {File("out.bin", "out")});
    AddToDatabase({&install, &remove});
    server.Serve("/f/in.bin", TestResponse::Body("in"));
    ASSERT_EQ(Run(PackageTransaction::kPrepare, Order({{install.id, 4}})).result, 0);
    ASSERT_EQ(database->SetPackageStatus(remove.id, kStatusInstalled), 0);
    // The database refuses to record any package as installed or as available again.
    ASSERT_TRUE(database->Execute(
        "CREATE TRIGGER refuse BEFORE UPDATE OF status ON tov_packages WHEN NEW.status IN (1, 4) "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    // Two runs: processing the prepared install package, and preparing the removal of the
    // installed one. An empty order list means the ready-to-install packages are used instead.
    for (const auto& [mode, orders] :
         {std::pair{PackageTransaction::kProcess, std::vector<PackageOrder>{}},
          std::pair{PackageTransaction::kPrepare, std::vector<PackageOrder>{{remove.id, 2}}}}) {
        std::vector<Package> packages;
        if (orders.empty()) {
            ASSERT_EQ(database->GetPackagesReadyToInstall(packages), PackageDatabase::kOk);
        } else {
            packages = Order(orders);
        }
        ASSERT_EQ(packages.size(), 1u);
        const Outcome outcome = Run(mode, packages);
        // Both runs end as a failed task with a database error, not as done, even though their
        // file work was carried out.
        EXPECT_EQ(outcome.result, TransactionStatusEvent::kTaskFailed) << packages[0].name;
        EXPECT_EQ(outcome.error.category, TaskError::kDatabase) << packages[0].name;
    }
}

}  // namespace
}  // namespace updaterlib::testing
