// The outcome of each ordered package at the end of a preparation and a processing, against a
// loopback server that fails in the ways a real one does.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "updaterlib/PackageOutcomeText.h"
#include "updaterlib/UpdaterService.h"
#include "updaterlib/UpdaterServiceTestSupport_test.h"

namespace updaterlib {
namespace {

using quorvalib::network::http::testing::FlakyHttpServer;
using quorvalib::network::http::testing::FlakyResponse;
using servicetest::Done;
using servicetest::ServedPackage;
using servicetest::TestResponse;
using Kind = PackageOutcome::Kind;
using UpdaterServiceOutcomes = servicetest::ServiceBench;

// An outcome as the tests compare it.
struct Seen {
    Kind kind;
    std::string name;
    std::string version;
    std::string oldVersion;
    std::string reason;
    bool oldKept;
    // Defaulted equality compares every field in declaration order, so EXPECT_EQ on vectors of
    // Seen points at the outcome that differs.
    bool operator==(const Seen&) const = default;
};
// Prints the kind as its integer and quotes the reason, so an empty reason is still visible in a
// failure message.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << static_cast<int>(s.kind) << " " << s.name << " " << s.version << " old "
               << s.oldVersion << " '" << s.reason << "' kept " << s.oldKept << "}";
}
// Keeps only the fields the tests compare and sorts by name, so expectations can be written in
// alphabetical order; title and error are checked on the raw outcomes instead.
std::vector<Seen> SeenOf(const PackageOutcomes& outcomes) {
    std::vector<Seen> seen;
    for (const PackageOutcome& o : outcomes) {
        seen.push_back({o.kind, o.name, o.version, o.oldVersion, o.reason, o.oldKept});
    }
    // The order of the orders is not promised: by name.
    std::sort(seen.begin(), seen.end(),
              [](const Seen& a, const Seen& b) { return a.name < b.name; });
    return seen;
}

// Installs two packages, then updates one and removes the other, checking the outcome kind
// reported at each step.
TEST_F(UpdaterServiceOutcomes, InstalledUpdatedAndRemovedPackagesAreToldApart) {
    StartIdleService();
    const ServedPackage map{"map-a", "1.0", "europe", {{"a.dat", "map a, first"}}};
    // The voice package overrides the default "map" type and sits in its own group.
    const ServedPackage voice{"voice-b", "1.0", "voices", {{"b.dat", "voice b"}}, "voice"};
    ServeCatalogue({map, voice});
    // A synchronization ends with a task-done of kind 1, code 0 and no message.
    ASSERT_EQ(Synchronize(), (Done{1, 0, ""}));

    const std::vector<PackageOrder> both = {{IdOf("map-a", "1.0"), kOperationInstall},
                                            {IdOf("voice-b", "1.0"), kOperationInstall}};
    ASSERT_EQ(Prepare(both).code, 0);
    // A preparation only downloads and checks, so both packages are kPrepared with no old version.
    EXPECT_EQ(SeenOf(recorder.LastOutcomes()),
              (std::vector<Seen>{{Kind::kPrepared, "map-a", "1.0", "", "", false},
                                 {Kind::kPrepared, "voice-b", "1.0", "", "", false}}));
    ASSERT_EQ(Process().code, 0);
    EXPECT_EQ(SeenOf(recorder.LastOutcomes()),
              (std::vector<Seen>{{Kind::kInstalled, "map-a", "1.0", "", "", false},
                                 {Kind::kInstalled, "voice-b", "1.0", "", "", false}}));
    // The title comes from the display name, which ServeCatalogue writes as name plus version.
    EXPECT_EQ(recorder.LastOutcomes()[0].title, "map-a 1.0");

    // The update's removal of 1.0 folds into the install of 2.0.
    const ServedPackage map2{"map-a", "2.0", "europe", {{"a.dat", "map a, second"}}};
    ServeCatalogue({map2, voice});
    ASSERT_EQ(Synchronize(), (Done{1, 0, ""}));
    ASSERT_EQ(Prepare({{IdOf("map-a", "2.0"), kOperationInstall},
                       {IdOf("map-a", "1.0"), kOperationUninstall},
                       {IdOf("voice-b", "1.0"), kOperationUninstall}})
                  .code,
              0);
    ASSERT_EQ(Process().code, 0);
    // Three orders give two outcomes: map-a's install and its removal of 1.0 become one kUpdated
    // carrying the old version, and voice-b's removal has no new version.
    EXPECT_EQ(SeenOf(recorder.LastOutcomes()),
              (std::vector<Seen>{{Kind::kUpdated, "map-a", "2.0", "1.0", "", false},
                                 {Kind::kRemoved, "voice-b", "", "1.0", "", false}}));
    // The new content replaced the old file at the same destination.
    EXPECT_EQ(FileText("map-a/a.dat"), "map a, second");
}

// Each case breaks the download of a package update in one way, then checks the end code, the
// reason given for each package, and whether the old version was kept.
TEST_F(UpdaterServiceOutcomes, AFailedPreparationSaysWhyForEachPackage) {
    StartIdleService();
    FlakyHttpServer flaky;
    ASSERT_TRUE(flaky.Running());
    int closedPort = 0;
    {
        FlakyHttpServer closed;
        closedPort = std::stoi(closed.Url("").substr(std::string("http://127.0.0.1:").size()));
    }
    struct Case {
        const char* name;
        // How the new version's file is served; null: by a port where nobody listens.
        std::function<void(const std::string& path, const std::string& content)> serve;
        int32_t code;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"503", [&](const std::string& path, const std::string&) {
             server.Serve(path, TestResponse::Status(503));
         }, 6, "the server answered 503"},
        {"damaged", [&](const std::string& path, const std::string& content) {
             // Same length but other bytes, so the size matches and only the checksum tells them
             // apart.
             server.Serve(path, TestResponse::Body(std::string(content.size(), '?')));
         }, 19, "the file on the server is damaged (checksum)"},
        {"cut", [&](const std::string& path, const std::string& content) {
             server.Serve(path, TestResponse::Drop(content, 3));
         }, 6, "the server stopped sending"},
        {"more than declared", [&](const std::string& path, const std::string& content) {
             // Sends more bytes than the package size declared in the catalogue.
             server.Serve(path, TestResponse::Body(content + "and more"));
         }, 6, "the server sent more than the package's size"},
        {"empty reply", nullptr, 6, "the update server did not answer (no reply)"},
        {"refused", nullptr, 6, "the update server did not answer (refused)"},
    };
    // Each case uses new names map-0, map-1 and so on, so packages installed by earlier cases do
    // not interfere.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "map-" + std::to_string(round++);
        const ServedPackage old{name, "1.0", "europe", {{"m.dat", "old " + name}}};
        const ServedPackage fresh{name, "2.0", "europe", {{"m.dat", "new " + name}}};
        const ServedPackage other{"other-" + name, "1.0", "europe", {{"o.dat", "other"}}};
        ServeCatalogue({old});
        ASSERT_EQ(Synchronize(), (Done{1, 0, ""}));
        // Installing version 1.0 first gives the failed update an old version to keep or lose.
        ASSERT_EQ(Prepare({{IdOf(name, "1.0"), kOperationInstall}}).code, 0);
        ASSERT_EQ(Process().code, 0);

        ServeCatalogue({fresh, other});
        const std::string path = fresh.FileUrlPath("m.dat");
        std::string url = server.Url(path);
        if (c.serve) {
            c.serve(path, "new " + name);
        } else if (std::string(c.name) == "empty reply") {
            flaky.Serve("/" + name, FlakyResponse::Empty());
            url = flaky.Url("/" + name);
        } else {
            url = "http://127.0.0.1:" + std::to_string(closedPort) + "/" + name;
        }
        ASSERT_EQ(Synchronize(), (Done{1, 0, ""}));
        // The catalogue names the main server, so for these cases the file's source_path is
        // rewritten after the synchronization, under the database lock, to point at the other
        // address.
        if (!c.serve) {
            auto database = service->Database();
            std::lock_guard guard(database->Lock());
            ASSERT_TRUE(database->ExecuteNonQuery(
                "UPDATE tov_package_files SET source_path = '" + url + "' WHERE pkgid = " +
                std::to_string(IdOf(name, "2.0"))));
        }
        // An unrelated install, the update and the removal of the old version; the removal folds
        // into the update, so two outcomes come back.
        const Done done = Prepare({{IdOf("other-" + name, "1.0"), kOperationInstall},
                                   {IdOf(name, "2.0"), kOperationInstall},
                                   {IdOf(name, "1.0"), kOperationUninstall}});
        EXPECT_EQ(done.code, c.code);
        const PackageOutcomes outcomes = recorder.LastOutcomes();
        ASSERT_EQ(outcomes.size(), 2u);
        // The order of outcomes is not promised, so the update's outcome is found by name.
        const bool otherFirst = outcomes[0].name != name;
        const PackageOutcome& mine = outcomes[otherFirst ? 1 : 0];
        const PackageOutcome& fine = outcomes[otherFirst ? 0 : 1];
        // The package that downloaded fine did not reach the target either.
        EXPECT_EQ(fine.kind, Kind::kFailed);
        EXPECT_EQ(fine.name, "other-" + name);
        EXPECT_EQ(fine.reason, "not installed: the installation stopped at another package");
        EXPECT_FALSE(fine.oldKept);
        EXPECT_EQ(mine.kind, Kind::kFailed);
        EXPECT_EQ(mine.version, "2.0");
        EXPECT_EQ(mine.oldVersion, "1.0");
        EXPECT_EQ(mine.reason, c.reason);
        EXPECT_TRUE(mine.error.IsError());
        // Kept exactly when the database still records the old version as installed.
        EXPECT_EQ(mine.oldKept, StatusOf(name, "1.0").rfind("4/", 0) == 0)
            << StatusOf(name, "1.0");
        // Starts each case with an empty recorder.
        recorder.Clear();
    }
}

// A lack of room and a cancel both fail every ordered package, not only the one being worked on.
TEST_F(UpdaterServiceOutcomes, CancelAndLackOfRoomReachEveryOrderedPackage) {
    StartIdleService();
    const ServedPackage map{"map-a", "1.0", "europe", {{"a.dat", "map a"}}};
    const ServedPackage voice{"voice-b", "1.0", "voices", {{"b.dat", "voice b"}}, "voice"};
    ServeCatalogue({map, voice});
    // map-a's file is stalled until ReleaseStalls, so its download is still running when Cancel
    // arrives.
    server.Serve(map.FileUrlPath("a.dat"), TestResponse::Stall("ma"));
    ASSERT_EQ(Synchronize(), (Done{1, 0, ""}));
    const std::vector<PackageOrder> both = {{IdOf("map-a", "1.0"), kOperationInstall},
                                            {IdOf("voice-b", "1.0"), kOperationInstall}};

    // Three bytes are fewer than the packages' total size of 12 (5 for "map a" plus 7 for "voice
    // b").
    service->freeSpace = 3;
    EXPECT_EQ(Prepare(both).code, kResultNoFreeSpace);
    for (const PackageOutcome& outcome : recorder.LastOutcomes()) {
        EXPECT_EQ(outcome.kind, Kind::kFailed);
        EXPECT_EQ(outcome.reason, "not enough room on this computer");
    }
    // Checks the count as well, since the loop above passes on an empty list.
    EXPECT_EQ(recorder.LastOutcomes().size(), 2u);

    service->freeSpace = UINT64_MAX;
    const size_t before = recorder.Dones().size();
    service->PreparePackages(both);
    // Waiting for a downloading progress makes Cancel land while the transfer runs rather than
    // before the command is taken.
    ASSERT_TRUE(recorder.WaitProgress(
        [](const servicetest::Progress& p) { return p.kind == ProgressEvent::kDownloading; }));
    service->Cancel();
    ASSERT_TRUE(recorder.WaitDones(before + 1));
    EXPECT_EQ(recorder.LastDone().code, kResultCancelled);
    EXPECT_EQ(SeenOf(recorder.LastOutcomes()),
              (std::vector<Seen>{{Kind::kFailed, "map-a", "1.0", "", "cancelled", false},
                                 {Kind::kFailed, "voice-b", "1.0", "", "cancelled", false}}));
    std::vector<std::string> lines = OutcomeLines(recorder.LastOutcomes(), OutcomeTarget::kCard);
    // Sorted because the package lines follow outcome order; the summary's capital T sorts before
    // the lowercase names.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"The card was not changed.", "map-a 1.0: cancelled",
                                               "voice-b 1.0: cancelled"}));
    // Lets the stalled transfer finish so TearDown can stop the service and the server.
    server.ReleaseStalls();
}

}  // namespace
}  // namespace updaterlib
