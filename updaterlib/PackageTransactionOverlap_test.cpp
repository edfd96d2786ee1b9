// An installation that downloads and lands in one transaction (kInstall): the rules of what may
// run at once, on the data folder's own target (which cannot land a package atomically).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "updaterlib/OverlapSchedule.h"
#include "updaterlib/PackageTransactionTestSupport_test.h"

namespace updaterlib::testing {
namespace {

using quorvalib::network::http::testing::TestResponse;

Package MakePackage(const std::string& name, const std::string& version, PackageFile file,
                    uint64_t size) {
    Package package(name, version, kTypeMap, false);
    package.files = {std::move(file)};
    package.size = static_cast<uint32_t>(size);
    return package;
}

class Installations : public TransactionBench {};

// Every package the table names has one rule to start it and each action one lane.
TEST(OverlapSchedule, EveryStageOfWorkHasOneRuleAndEveryActionOneLane) {
    static_assert(StartRuleFor(kOperationInstall, PackageTask::kStageNeedsDownload)->lane ==
                  Lane::kDownload);
    static_assert(StartRuleFor(kOperationInstall, PackageTask::kStagePrepared)->action ==
                  PackageTask::kActionInstall);
    static_assert(!StartRuleFor(kOperationInstall, PackageTask::kStageDone));
    static_assert(!StartRuleFor(kOperationInstall, PackageTask::kStageFailed));
    for (const StartRule& rule : kStartRules) {
        EXPECT_EQ(LaneOf(rule.action), rule.lane) << PackageTask::ActionName(rule.action);
    }
    EXPECT_FALSE(LaneOf(PackageTask::kActionUndefined));
}

// An update on a target that replaces files one by one: the old version leaves only once the
// new one is downloaded and checked, so a download that fails keeps it whole.
TEST_F(Installations, TheOldVersionStaysWhenItsUpdateCannotBeDownloaded) {
    Package old = MakePackage("map", "1.0", File("map.bin", "old"), 3);
    Package next = MakePackage("map", "2.0", File("map.bin", "new"), 3);
    Package other = MakePackage("other", "1.0", File("other.bin", "other"), 5);
    AddToDatabase({&old, &next, &other});
    old = database->Read(database->IdOf("map", "1.0"));
    next = database->Read(database->IdOf("map", "2.0"));
    ASSERT_EQ(database->SetPackageStatus(old.id, kStatusInstalled), 0);
    ASSERT_TRUE(database->Execute("UPDATE tov_package_files SET mode=5 WHERE pkgid=" +
                                  std::to_string(old.id)));
    std::ofstream(Path("map.bin"), std::ios::binary) << "old";
    server.Serve("/f/map.bin", TestResponse::Status(404));
    server.Serve("/f/other.bin", TestResponse::Body("other"));

    const Outcome failed =
        Run(PackageTransaction::kInstall, Order({{other.id, 4}, {next.id, 4}}));
    EXPECT_EQ(failed.result, TransactionStatusEvent::kTaskFailed);
    EXPECT_EQ(ReadFileContent(Path("map.bin")), "old");
    EXPECT_EQ(database->Read(old.id).status, kStatusInstalled);
    EXPECT_NE(database->Read(next.id).status, kStatusInstalled);

    // With the server back, the same orders replace it.
    server.Serve("/f/map.bin", TestResponse::Body("new"));
    const Outcome done = Run(PackageTransaction::kInstall, Order({{next.id, 4}}));
    EXPECT_EQ(done.result, TransactionStatusEvent::kDone);
    EXPECT_EQ(ReadFileContent(Path("map.bin")), "new");
    EXPECT_EQ(database->Read(old.id).status, kStatusAvailable);
    EXPECT_EQ(database->Read(next.id).status, kStatusInstalled);
}

// With room for one package's download at a time, each download waits until the package
// before it has landed (its copy left the working folder).
TEST_F(Installations, DownloadsWaitForLandingsWhenTheWorkingFolderIsShort) {
    const std::string body(4096, 'x');
    std::vector<Package> packages;
    for (const char* name : {"a", "b", "c"}) {
        packages.push_back(MakePackage(name, "1.0", File(std::string(name) + ".bin", body),
                                       body.size()));
        server.Serve("/f/" + std::string(name) + ".bin", TestResponse::Body(body));
    }
    AddToDatabase({&packages[0], &packages[1], &packages[2]});
    std::mutex lock;
    size_t pendingSeen = 0;  // most packages downloaded and not landed, at any download
    host.onProgress = [&](const ProgressEvent& event) {
        if (event.kind != ProgressEvent::kDownloading) return;
        size_t pending = 0;
        for (const auto& task : transaction->Tasks()) {
            const int32_t stage = task->Stage();
            if (stage == PackageTask::kStageDownloaded || stage == PackageTask::kStagePrepared ||
                (stage == PackageTask::kStageNeedsDownload &&
                 transaction->CurrentTask(PackageTask::kActionDownload) == task.get())) {
                ++pending;
            }
        }
        std::lock_guard guard(lock);
        pendingSeen = std::max(pendingSeen, pending);
    };
    const std::vector<Package> orders =
        Order({{packages[0].id, 4}, {packages[1].id, 4}, {packages[2].id, 4}});
    PackageTransactionFactory factory(kShortRetryMs);
    Outcome outcome;
    const size_t endsBefore = status.Ends().size();
    OnThread([&] {
        transaction = factory.CreateTransaction(host, PackageTransaction::kInstall, orders);
        ASSERT_TRUE(transaction);
        transaction->SetDownloadRoom(body.size() + body.size() / 2);
        quorvalib::core::Connect(status, transaction->StatusNotifier(),
                                 &StatusRecorder::OnStatus);
        outcome.started = transaction->Start();
    });
    ASSERT_TRUE(outcome.started);
    ASSERT_TRUE(status.WaitEnds(endsBefore + 1));
    EXPECT_EQ(status.Ends()[endsBefore].result, TransactionStatusEvent::kDone);
    std::lock_guard guard(lock);
    EXPECT_EQ(pendingSeen, 1u);
    for (const Package& package : packages) {
        EXPECT_EQ(database->Read(package.id).status, kStatusInstalled) << package.name;
        EXPECT_EQ(ReadFileContent(Path(package.name + ".bin")), body);
    }
}

}  // namespace
}  // namespace updaterlib::testing
