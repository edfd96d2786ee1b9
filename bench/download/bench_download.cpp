// Downloads a large file from a loopback server through HttpDownloadManager into a file, and
// the same file with `curl -o` from the same server, and prints the throughput ratio and the
// peak memory of the download (it streams, so the peak must not follow the file size). Then a
// resume: the same size cut by a connection reset at half and continued with a Range request,
// against a whole download from the same server.
//
//   bench_download [MiB=512] [rounds=3] [folder=current folder]

#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvalib/files/Afile.h"
#include "quorvalib/files/AfileStream.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "tools/curl_http/HttpFactoryWizard.h"

namespace http = quorvalib::network::http;
using http::testing::FlakyHttpServer;
using http::testing::FlakyResponse;
using Clock = std::chrono::steady_clock;

namespace {

// Serves `size` bytes of a fixed pattern from a small buffer, never the whole file.
class LoopbackServer {
public:
    // The 256 KiB chunk repeats 'a' to 'z'. Every response is served from it, so the server's
    // memory does not depend on the file size.
    explicit LoopbackServer(uint64_t size) : chunk_(256 * 1024) {
        for (size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = static_cast<char>('a' + i % 26);
        server_.Get("/big", [this, size](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                size, "application/octet-stream",
                [this, size](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Each call writes from the start of the chunk, capped by the remaining
                    // length. For example, 100 bytes before the end with a 256 KiB request gives n
                    // = 100. The content is not tied to the offset; only the size is checked.
                    const size_t n = std::min<uint64_t>({length, chunk_.size(), size - offset});
                    return sink.write(chunk_.data(), n);
                });
        });
        // Bound and listening here: connections wait in the backlog until the loop accepts.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop makes listen_after_bind return, so the join below can finish.
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }
    bool Running() const { return port_ > 0; }

private:
    std::vector<char> chunk_;
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

// kB values of /proc/self/status.
long StatusKb(const char* field) {
    // A line reads like "VmRSS:   41234 kB". atol skips the spaces and stops at " kB", which gives
    // 41234. The function returns -1 if the field is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        // This is a starts-with test. The colon in the prefix keeps a field from matching another
        // field whose name merely begins the same way.
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // This is false if the kernel refuses the write. main then leaves that download's VmHWM out of
    // the peak figure.
    return static_cast<bool>(clear.flush());
}

// Passes the manager's finished event to the main thread. One waiter is reused for every download,
// so only one request may be in flight at a time.
class EndWaiter : public quorvalib::core::ListenerBase {
public:
    void OnEnd(http::HttpEvent& event) {
        std::lock_guard guard(lock_);
        outcome_ = event.Outcome();
        ended_ = true;
        changed_.notify_all();
    }
    http::HttpOutcome Wait() {
        std::unique_lock guard(lock_);
        // The predicate covers spurious wakeups and also an OnEnd that fires before Wait starts
        // waiting.
        changed_.wait(guard, [&] { return ended_; });
        // Clearing the flag makes the next Wait block until the next download ends.
        ended_ = false;
        return outcome_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
    http::HttpOutcome outcome_;
};

// For the manager, code is the HTTP status; for curl, it is curl's exit status. bytes is the
// file's size after the download.
struct Result {
    double seconds = 0;
    uint64_t bytes = 0;
    int code = 0;
    bool whole = false;
};

// With `resume`, the file's bytes are kept and the rest is asked for.
Result DownloadWithManager(http::HttpDownloadManager& manager, EndWaiter& waiter,
                           const std::string& url, const std::string& path, std::streamsize buffer,
                           bool resume = false) {
    Result result;
    auto file = std::make_shared<Afile>();
    // Resume opens the existing file and keeps its bytes; otherwise the file is created. If
    // opening fails, the default Result has code 0, which main rejects.
    if (!(resume ? file->OpenReadWrite(path) : file->Create(path))) return result;
    // Seek's returned end position becomes the range start. For example, after a cut at half of
    // 512 MiB, kept is 268435456. Without resume, the start is 0.
    const uint64_t kept = resume ? file->Seek(0, Afile::kSeekEnd) : 0;
    const auto start = Clock::now();
    {
        // A buffer of 0 selects the stream's default constructor.
        auto stream = buffer > 0 ? std::make_shared<AfileStream>(AfileDevice(file), buffer)
                                 : std::make_shared<AfileStream>(AfileDevice(file));
        std::unique_ptr<http::HttpRequest> request = manager.CreateRequest(stream);
        request->SetUrl(url);
        request->SetGet(true);
        request->SetRangeStart(kept);
        manager.Submit(std::move(request));
    }
    // This blocks until OnEnd reports the outcome of this request.
    const http::HttpOutcome outcome = waiter.Wait();
    result.code = outcome.code;
    result.whole = outcome.bodyComplete;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.bytes = file->Size();
    return result;
}

Result DownloadWithCurl(const std::string& url, const std::string& path) {
    Result result;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // execlp finds curl on PATH, and -s keeps its progress meter off the bench's output. If
        // curl cannot be started, the exit code 127 makes main stop.
        execlp("curl", "curl", "-s", "-o", path.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A child killed by a signal reports -1.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // std::ios::ate opens the file positioned at its end, so tellg gives the size. A missing file
    // gives 0.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    result.bytes = in ? static_cast<uint64_t>(in.tellg()) : 0;
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper of the two middle values; with 4 values it takes
    // index 2. main stops before a rate list could stay empty, because rounds is at least 1.
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string folder = argc > 3 ? argv[3] : ".";
    const uint64_t size = mib << 20;
    // The file stream's buffer is the caller's choice: the stream's default and 64 KiB.
    const std::streamsize buffers[] = {0, http::kDownloadStreamBuffer};

    LoopbackServer server(size);
    if (!server.Running()) {
        std::fprintf(stderr, "the loopback server could not listen\n");
        return 1;
    }
    auto manager = http::HttpDownloadManager::Create();
    // The factory is set before any request is created.
    manager->SetFactory(std::make_unique<HttpFactoryWizard>(kestrova_wizard::TransferOptions{}));
    EndWaiter waiter;
    // The waiter is disconnected before return because it is declared after the manager and is
    // destroyed first.
    manager->ConnectFinished(waiter, &EndWaiter::OnEnd);

    const std::string ours = folder + "/bench_download_manager.bin";
    const std::string theirs = folder + "/bench_download_curl.bin";
    // The index into managerRates matches the index into buffers.
    std::vector<double> curlRates, managerRates[2];
    long peakGrowthKb = 0;
    for (int round = 0; round < rounds; ++round) {
        const Result c = DownloadWithCurl(server.Url(), theirs);
        // Each file is deleted right after its download, so the folder never holds two full
        // copies.
        quorvalib::files::DeleteFile(theirs);
        if (c.code != 0 || c.bytes != size) {
            std::fprintf(stderr, "round %d: curl exit %d, %llu bytes\n", round, c.code,
                         static_cast<unsigned long long>(c.bytes));
            return 1;
        }
        curlRates.push_back(static_cast<double>(size) / (1 << 20) / c.seconds);
        std::printf("round %d: curl -o %.1f MiB/s", round, curlRates.back());
        for (int b = 0; b < 2; ++b) {
            // Growth is measured against the resident size before the download. For example, VmRSS
            // of 40000 kB and VmHWM of 41500 kB print +1500.
            const long before = StatusKb("VmRSS");
            const bool peakReset = ResetPeak();
            const Result m = DownloadWithManager(*manager, waiter, server.Url(), ours, buffers[b]);
            const long peak = StatusKb("VmHWM");
            quorvalib::files::DeleteFile(ours);
            // A manager download counts only with status 200, a complete body and exactly size
            // bytes.
            if (m.code != 200 || !m.whole || m.bytes != size) {
                std::fprintf(stderr, "\nround %d: manager code %d, %llu bytes\n", round, m.code,
                             static_cast<unsigned long long>(m.bytes));
                return 1;
            }
            managerRates[b].push_back(static_cast<double>(size) / (1 << 20) / m.seconds);
            // Only samples whose peak was reset count, because otherwise VmHWM could still hold an
            // earlier peak.
            if (peakReset) peakGrowthKb = std::max(peakGrowthKb, peak - before);
            std::printf(", manager (%s buffer) %.1f MiB/s, peak %+ld kB", b ? "64 KiB" : "default",
                        managerRates[b].back(), peak - before);
        }
        std::printf("\n");
    }

    // Resume: a whole download, then one cut by a reset at half and continued, all from the
    // same server, which counts the body bytes it sends.
    FlakyHttpServer flaky;
    FlakyResponse cut = FlakyResponse::Zeros(size);
    cut.kind = FlakyResponse::Kind::kReset;
    cut.cutAt = size / 2;
    // Requests to "/big" get these responses in order: a whole body, a body reset at size / 2 (256
    // MiB of 512), then a whole body for the resumed request.
    flaky.Serve("/big", {FlakyResponse::Zeros(size), cut, FlakyResponse::Zeros(size)});
    const std::string resumed = folder + "/bench_download_resume.bin";
    const Result whole =
        DownloadWithManager(*manager, waiter, flaky.Url("/big"), resumed, http::kDownloadStreamBuffer);
    const Result first =
        DownloadWithManager(*manager, waiter, flaky.Url("/big"), resumed, http::kDownloadStreamBuffer);
    // Taking the counter here means moved counts only the bytes sent for the resumed request.
    const uint64_t sentBefore = flaky.BodyBytesSent();
    const Result rest = DownloadWithManager(*manager, waiter, flaky.Url("/big"), resumed,
                                            http::kDownloadStreamBuffer, true);
    const uint64_t moved = flaky.BodyBytesSent() - sentBefore;
    quorvalib::files::DeleteFile(resumed);
    manager->Disconnect(waiter);
    // The cut download must report 200 with an incomplete body. The resume must report 206, a
    // complete body and the full size.
    if (whole.code != 200 || !whole.whole || first.code != 200 || first.whole ||
        rest.code != 206 || !rest.whole || rest.bytes != size) {
        std::fprintf(stderr, "resume: whole %d, cut %d (whole %d), rest %d (whole %d), %llu bytes\n",
                     whole.code, first.code, first.whole, rest.code, rest.whole,
                     static_cast<unsigned long long>(rest.bytes));
        return 1;
    }

    const double curl = Median(curlRates);
    std::printf("file %llu MiB, %d rounds, medians:\n", static_cast<unsigned long long>(mib), rounds);
    std::printf("curl -o                                %8.1f MiB/s\n", curl);
    for (int b = 0; b < 2; ++b) {
        const double rate = Median(managerRates[b]);
        // The goal is 0.80 of curl's median rate. For example, 400 against 480 MiB/s gives 0.83,
        // which is "met".
        std::printf("HttpDownloadManager, %-14s    %8.1f MiB/s  ratio %.2f (goal >= 0.80) %s\n",
                    b ? "64 KiB buffer" : "default buffer", rate, rate / curl,
                    rate / curl >= 0.8 ? "met" : "MISSED");
    }
    std::printf("peak memory of a download above the resident size before it: %ld kB (VmHWM)\n",
                peakGrowthKb);
    // For example, 0.55 s for the rest against 1.10 s whole gives 0.50, which is within the 0.60
    // goal.
    const double ratio = rest.seconds / whole.seconds;
    // first.bytes >> 20 reports where the cut download stopped, in MiB; for example, 256 for a cut
    // at half of 512 MiB.
    std::printf("resume after a reset at %llu of %llu MiB: %.1f MiB moved again, %.2f s against "
                "%.2f s whole, ratio %.2f (goal <= 0.60) %s\n",
                static_cast<unsigned long long>(first.bytes >> 20),
                static_cast<unsigned long long>(mib), static_cast<double>(moved) / (1 << 20),
                rest.seconds, whole.seconds, ratio, ratio <= 0.6 ? "met" : "MISSED");
    return 0;
}
