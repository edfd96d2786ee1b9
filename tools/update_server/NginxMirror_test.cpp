// An exported mirror served by a real nginx (a child of this test on a free loopback port),
// used by tovctl as a user would: signed synchronization, installation, a download killed and
// resumed through nginx's Range answer, a catalogue altered after the export refused, and an
// update onto a card through the patch the export made.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/MapLikePair.h"
#include "tools/update_server/FolderWatch_test.h"
#include "tools/update_server/ProgramRun_test.h"
#include "tools/update_server/RepositoryFixture_test.h"
#include "updaterlib/SynchronizationSignature.h"

namespace update_server {
namespace {

using update_server::testing::WaitInFolder;

using testing::ReadFile;
using testing::RepositoryFixture;
using testing::WriteFile;

using testing::Outcome;
using testing::ProgramRun;

// nginx as one process (no daemon, no workers) with its prefix, logs and pid file in a temporary
// folder. The destructor stops it on every path, also after a failed assertion; it also dies
// with this process (parent-death signal).
class Nginx {
public:
    Nginx(const std::string& mirrorInclude, int port) : port_(port) {
        const std::string prefix = folder_.Path() + "/";
        std::string include = ReadFile(mirrorInclude);
        const std::string listen = "listen 8080;";
        const auto at = include.find(listen);
        if (at != std::string::npos) {
            include.replace(at, listen.size(), "listen 127.0.0.1:" + std::to_string(port) + ";");
        }
        WriteFile(folder_ / "mirror.conf", include);
        WriteFile(folder_ / "nginx.conf",
                  "pid " + prefix + "nginx.pid;\n"
                  "error_log " + prefix + "error.log info;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "    log_format tov '$request_method $uri $args $status \"$http_range\"';\n"
                  "    access_log " + prefix + "access.log tov;\n"
                  "    client_body_temp_path " + prefix + "body;\n"
                  "    proxy_temp_path " + prefix + "proxy;\n"
                  "    fastcgi_temp_path " + prefix + "fastcgi;\n"
                  "    uwsgi_temp_path " + prefix + "uwsgi;\n"
                  "    scgi_temp_path " + prefix + "scgi;\n"
                  // Slow enough that a download can be killed half-way.
                  "    limit_rate 512k;\n"
                  "    include " + prefix + "mirror.conf;\n"
                  "}\n");
        std::vector<std::string> argv = {"nginx", "-p", prefix, "-e", prefix + "error.log",
                                         "-c", prefix + "nginx.conf",
                                         "-g", "daemon off; master_process off;"};
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            execvp("nginx", pointers.data());
            _exit(127);
        }
    }
    ~Nginx() { Stop(); }

    // True once nginx listens (its pid file is written after the sockets are open); false
    // when it ended instead, with its error log in `why`.
    bool WaitReady(std::string& why) {
        if (pid_ <= 0) {
            why = "nginx could not be started";
            return false;
        }
        bool ended = false;
        const bool ready = WaitInFolder(folder_.Path(), [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended = true;
                pid_ = -1;
                return true;
            }
            return !ReadFile(folder_ / "nginx.pid").empty();
        });
        if (ready && !ended) return true;
        why = "nginx did not start: " + ReadFile(folder_ / "error.log");
        return false;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string AccessLog() const { return ReadFile(folder_ / "access.log"); }
    int Port() const { return port_; }

private:
    TestTempFolder folder_;
    const int port_;
    pid_t pid_ = -1;
};

int FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(NginxMirror, SignedSyncInstallResumedDownloadAndAlteredCatalogueThroughNginx) {
    RepositoryFixture repo;
    // Large enough to be cut half-way at the rate limit: about four seconds.
    std::string atlas(2 * 1024 * 1024, ' ');
    for (size_t i = 0; i < atlas.size(); ++i) atlas[i] = static_cast<char>('a' + i * 7 % 26);
    repo.AddMap("2.0", atlas);
    TestTempFolder work;
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    Outcome keygen = ProgramRun({TOV_UPDATE_SERVER_PROGRAM, "keygen", "--out", work / "publisher.pem"}).Wait();
    EXPECT_SUCCESS(keygen);
    const std::string publicKey = FirstLine(keygen.out);
    ASSERT_EQ(publicKey.size(), 44u) << keygen.out;
    Outcome exported = ProgramRun({TOV_UPDATE_SERVER_PROGRAM, "export", "--repo", repo.Root(), "--out",
                                work / "mirror", "--base-url", base, "--signing-key",
                                work / "publisher.pem"}).Wait();
    EXPECT_SUCCESS(exported);

    Nginx nginx(work / "mirror/nginx.conf", port);
    std::string why;
    ASSERT_TRUE(nginx.WaitReady(why)) << why;

    // The wizard's language id picks the Czech catalogue, and its signature is the Czech one.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    auto czech = client.Get("/catalogue?platform=wince&lang=1029");
    auto czechSignature = client.Get("/catalogue.sig?platform=wince&lang=1029");
    auto english = client.Get("/catalogue?platform=wince&lang=1033");
    ASSERT_TRUE(czech && czechSignature && english);
    EXPECT_NE(czech->body.find("Navigace"), std::string::npos);
    EXPECT_EQ(english->body.find("Navigace"), std::string::npos);
    std::string rawKey;
    ASSERT_TRUE(updaterlib::SynchronizationSignature::DecodePublicKey(publicKey, rawKey, why));
    EXPECT_TRUE(updaterlib::SynchronizationSignature::Verify(rawKey, czech->body, czechSignature->body));
    EXPECT_FALSE(updaterlib::SynchronizationSignature::Verify(rawKey, english->body, czechSignature->body));

    const std::string data = work / "data";
    const std::vector<std::string> withKey = {"TOV_PUBLIC_KEY=" + publicKey};
    auto tovctl = [&](std::vector<std::string> command) {
        std::vector<std::string> argv = {TOVCTL_PROGRAM, "--data", data, "--server", base + "/catalogue"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    };
    Outcome sync = ProgramRun(tovctl({"sync"}), withKey).Wait();
    EXPECT_SUCCESS(sync);
    EXPECT_NE(nginx.AccessLog().find("GET /catalogue.sig platform=wince"), std::string::npos)
        << nginx.AccessLog();

    // Killed while nginx sends the atlas at its limited rate; the next run asks for the rest.
    std::filesystem::create_directories(data + "/maps");
    {
        ProgramRun killed(tovctl({"install", "map-cz"}), withKey);
        ASSERT_TRUE(WaitInFolder(data + "/maps", [&] {
            std::error_code ec;
            return std::filesystem::file_size(data + "/maps/cz.map~", ec) > 0 && !ec;
        }));
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait().exit, 128 + SIGKILL);
    }
    const uint64_t kept = std::filesystem::file_size(data + "/maps/cz.map~");
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, atlas.size());
    Outcome install = ProgramRun(tovctl({"install", "map-cz"}), withKey).Wait();
    EXPECT_SUCCESS(install);
    EXPECT_EQ(ReadFile(data + "/maps/cz.map"), atlas);
    EXPECT_EQ(ReadFile(data + "/navigator.bin"), RepositoryFixture::kAppBinary);
    // nginx answered the resumed request with 206 from the first missing byte.
    const std::string log = nginx.AccessLog();
    EXPECT_NE(log.find("GET /files/maps/cz/2.0/cz.map - 206 \"bytes=" + std::to_string(kept) + "-\"\n"),
              std::string::npos)
        << log;

    // Someone between the publisher and the user rewrites the catalogue: refused, nothing merged.
    const std::string cataloguePath = work / "mirror/catalogue";
    std::string altered = ReadFile(cataloguePath);
    const auto version = altered.find("version=\"2.0\"");
    ASSERT_NE(version, std::string::npos);
    altered.replace(version, 13, "version=\"2.1\"");
    WriteFile(cataloguePath, altered);
    Outcome refused = ProgramRun(tovctl({"sync"}), withKey).Wait();
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("The catalogue is not signed by the publisher."), std::string::npos)
        << refused.err;
    Outcome list = ProgramRun(tovctl({"list"}), withKey).Wait();
    EXPECT_EQ(list.out.find("2.1"), std::string::npos) << list.out;
    // Both were fetched once more before giving up (the catalogue might have been rebuilt).
    const std::string last = nginx.AccessLog().substr(log.size());
    size_t catalogues = 0;
    for (size_t at = 0; (at = last.find("GET /catalogue platform=", at)) != std::string::npos; ++at) {
        ++catalogues;
    }
    EXPECT_EQ(catalogues, 2u) << last;

    // Without a key the same mirror is used as before: unchecked.
    Outcome unchecked = ProgramRun(tovctl({"sync"})).Wait();
    EXPECT_SUCCESS(unchecked);

    nginx.Stop();
    EXPECT_NE(ReadFile(work / "mirror/catalogue.sig"), "");
}

// Version `version` (1 or 2) of a map-like file (bench/common/MapLikePair.h).
std::string MapLike(uint64_t bytes, int version) {
    TestTempFolder scratch;
    if (!bench::MapLikePair::Write(scratch / "map", bytes, version)) return {};
    return ReadFile(scratch / "map");
}

TEST(NginxMirror, AnUpdateOntoACardDownloadsTheExportedPatch) {
    RepositoryFixture repo;
    const std::string old = MapLike(512 << 10, 1);
    const std::string fresh = MapLike(512 << 10, 2);
    repo.AddMap("1.0", old);
    TestTempFolder work;
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto exportMirror = [&] {
        return ProgramRun({TOV_UPDATE_SERVER_PROGRAM, "export", "--repo", repo.Root(), "--out",
                           work / "mirror", "--base-url", base}).Wait();
    };
    EXPECT_SUCCESS(exportMirror());
    Nginx nginx(work / "mirror/nginx.conf", port);
    std::string why;
    ASSERT_TRUE(nginx.WaitReady(why)) << why;

    const std::string card = work / "card";
    std::filesystem::create_directories(card);
    const std::vector<std::string> drives = {"TOV_EXTRA_DRIVES=" + card};
    auto tovctl = [&](std::vector<std::string> command) {
        std::vector<std::string> argv = {TOVCTL_PROGRAM, "--data", work / "data", "--server",
                                         base + "/catalogue", "--target", card};
        argv.insert(argv.end(), command.begin(), command.end());
        return ProgramRun(argv, drives).Wait();
    };
    EXPECT_SUCCESS(tovctl({"sync"}));
    EXPECT_SUCCESS(tovctl({"install", "map-cz"}));
    const std::string onCard = card + "/Quorva GPS Navigation/maps/cz.map";
    ASSERT_TRUE(ReadFile(onCard) == old);

    // The publisher adds the next edition and exports again: the patch lands beside the files.
    repo.AddMap("2.0", fresh);
    EXPECT_SUCCESS(exportMirror());
    const std::string before = nginx.AccessLog();
    EXPECT_SUCCESS(tovctl({"sync"}));
    EXPECT_SUCCESS(tovctl({"install", "map-cz"}));
    EXPECT_TRUE(ReadFile(onCard) == fresh);
    const std::string update = nginx.AccessLog().substr(before.size());
    EXPECT_NE(update.find(".tovpatch - 200"), std::string::npos) << update;
    EXPECT_EQ(update.find("GET /files/maps/cz/2.0/cz.map"), std::string::npos) << update;
}

}  // namespace
}  // namespace update_server
