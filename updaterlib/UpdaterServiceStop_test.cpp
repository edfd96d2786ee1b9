// Stopping the updater service while its jobs still run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "updaterlib/UpdaterServiceTestSupport_test.h"

namespace updaterlib::servicetest {
namespace {

using quorvalib::network::http::testing::FlakyHttpServer;
using quorvalib::network::http::testing::FlakyResponse;

class ServiceStop : public ServiceBench {};

TEST_F(ServiceStop, StoppingDuringALargeDigestStopsItAndFreesNothingItUses) {
    constexpr uint64_t kSize = 256ull << 20;
    FlakyHttpServer flaky;
    ASSERT_TRUE(flaky.Running());
    flaky.Serve("/big.bin", FlakyResponse::Zeros(kSize));
    server.Serve("/catalogue",
                 TestResponse::Body(
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates version=\"1\"><groups>"
                     "<group name=\"maps\" type=\"map\"><display-name xml:lang=\"en\">Maps"
                     "</display-name></group></groups><packages><package name=\"big\" "
                     "version=\"1\" type=\"map\"><display-name xml:lang=\"en\">Big</display-name>"
                     "<size>" + std::to_string(kSize) + "</size><in-group>maps</in-group><file>"
                     "<path dstdir=\"big\">big.bin</path><checksum>"
                     "0123456789abcdef0123456789abcdef</checksum><url>" + flaky.Url("/big.bin") +
                     "</url></file></package></packages></updates>"));
    ASSERT_NO_FATAL_FAILURE(StartIdleService());
    ASSERT_EQ(Synchronize().code, 0);
    const int32_t id = IdOf("big", "1");
    ASSERT_GT(id, 0);
    {
        // An earlier run was stopped with all but the last bytes downloaded: the preparation
        // fetches the rest and then digests the whole file.
        auto database = service->Database();
        std::lock_guard guard(database->Lock());
        quorvalib::sqlite::Command update(*database);
        ASSERT_TRUE(update.Create("UPDATE tov_package_files SET mode=2") && update.Execute());
    }
    std::filesystem::create_directories(DataFolder() + "/big");
    std::ofstream(DataFolder() + "/big/big.bin~").close();
    std::filesystem::resize_file(DataFolder() + "/big/big.bin~", kSize - 4096);

    std::promise<void> destroyed;
    service->onDestroyed = [&destroyed] { destroyed.set_value(); };
    service->PreparePackages({{id, kOperationInstall}});
    ASSERT_TRUE(recorder.WaitProgress(
        [](const Progress& p) { return p.kind == ProgressEvent::kChecking; }));

    // The service thread ends at once. The digest stops at its next chunk and, as the last
    // holder of the service, lets it go: nothing is freed under the job while it runs.
    EXPECT_TRUE(service->HardStop());
    service->Disconnect(recorder);
    service.reset();
    EXPECT_EQ(destroyed.get_future().wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(flaky.Requests().front().range, "bytes=" + std::to_string(kSize - 4096) + "-");
    EXPECT_FALSE(log.Has("MD5 check of file big.bin finished successfully"));
    EXPECT_FALSE(log.HasPrefix(2, "Failed MD5 check of file big.bin"));
}

}  // namespace
}  // namespace updaterlib::servicetest
