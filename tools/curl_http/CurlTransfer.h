#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quorvalib/network/http/HttpOutcome.h"
#include "tools/curl_http/FolderSource.h"

namespace kestrova_wizard {

// How a transfer treats the network; the defaults suit the update server.
struct TransferOptions {
    bool verifyPeer = true;         // TLS peers are verified unless the settings turn it off
    long connectTimeoutSeconds = 30;
    // A transfer moving fewer than lowSpeedBytesPerSecond for lowSpeedTimeSeconds is ended
    // as stalled: a server that trickles a byte now and then cannot hold it for ever.
    long lowSpeedTimeSeconds = 60;
    long lowSpeedBytesPerSecond = 10;
    long maxRedirects = 5;  // over http and https only; a redirection loop ends here
    long receiveBufferBytes = 128 * 1024;  // libcurl's chunk: fewer, larger writes to the stream
    std::string proxySetting;       // "[Network] Proxy"; empty: the environment's (ProxyChoice)
    std::optional<FolderSource> folder;  // set: every request is answered from this folder
};

// Completion codes of one transfer, as the download manager reports them.
namespace transfer_code {
constexpr int kNotFound = 404;
constexpr int kCancelled = 450;
constexpr int kNoAnswer = 451;  // plus libcurl's error number
}  // namespace transfer_code

// The URL followed by "?name=value&..." with names and values percent-encoded (RFC 3986
// unreserved characters kept), or the URL alone without parameters.
std::string BuildRequestUrl(const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& parameters);

// One GET streamed into `output`. Only http and https are spoken, also for redirects (at most
// options.maxRedirects); any other scheme ends with HttpOutcome::kNotWebAddress, too many
// redirects with kTooManyRedirects (and the fault kRedirectLoop), a proxy that cannot be
// reached or refuses the tunnel with kProxyFailed. The outcome's finalUrl names the address
// that answered after redirects. Runs on the calling thread until the transfer ends and
// returns its outcome. The code is the HTTP status whenever one arrived, also when the body
// was then cut (bodyComplete tells); 404 when the body starts as an HTML page saying
// "404 Not Found" (nothing of it is written); 450 when `cancelled` was seen, even while
// nothing arrives; 451 when the stream fails; 451 + libcurl's code when no status came.
// With a range start N the request asks for "bytes=N-" and the stream stands at byte N of the
// resource: a 206 from N is appended, a 200 is written from the stream's byte 0, a 206 from
// anywhere else and the body of any other status are not written.
// A server's fault ends the transfer early and is named in the outcome's `fault`: a body
// beyond the limit, a stall below the low-speed limit, an answer that is not HTTP, a passed
// deadline, a redirection loop.
// `progress` gets the resource position at most every 250 ms, the first time with the first
// chunk. The position is counted here: asking the stream would flush its buffer every chunk.
class CurlTransfer {
public:
    using ProgressCallback = std::function<void(uint64_t position)>;
    using Outcome = quorvalib::network::http::HttpOutcome;

    CurlTransfer(std::string url, std::ostream& output, const std::atomic<bool>& cancelled,
                 ProgressCallback progress, TransferOptions options = {});

    void SetRangeStart(uint64_t start) { rangeStart_ = start; }
    // The body ends at this resource position (0: no limit); beyond it the fault is kTooLarge.
    void SetBodyLimit(uint64_t bytes) { bodyLimit_ = bytes; }
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
        deadline_ = deadline;
    }
    Outcome Perform();

private:
    static size_t OnWrite(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static int OnTransferInfo(void* self, long long, long long, long long, long long);
    Outcome Result(void* handle, int performed);
    Outcome::Fault FaultOf(int performed) const;
    // Whether libcurl refused a scheme: the address's own, or a redirect's that was not
    // followed (as against a status line that is no HTTP's).
    bool SchemeRefused(void* handle, int performed) const;
    // At the first chunk of a body: where it goes, or false when it is not written.
    bool PlaceBody();

    const std::string url_;
    std::ostream& output_;
    const std::atomic<bool>& cancelled_;
    const ProgressCallback progress_;
    const TransferOptions options_;
    uint64_t rangeStart_ = 0;
    uint64_t bodyLimit_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool tooLarge_ = false;
    uint64_t discarded_ = 0;
    bool deadlinePassed_ = false;
    bool proxyUsed_ = false;  // of the transfer in progress
    void* handle_ = nullptr;  // the easy handle during Perform

    enum class Body { kUndecided, kWrite, kDiscard, kRangeMismatch };
    Body body_ = Body::kUndecided;
    int64_t contentRangeStart_ = -1;  // of the response being received
    bool notFoundPage_ = false;
    bool streamFailed_ = false;
    int64_t streamStart_ = 0;  // the stream's position when the transfer began
    uint64_t bodyStart_ = 0;   // the resource offset of the body's first byte
    uint64_t written_ = 0;
    bool reportedOnce_ = false;
    std::chrono::steady_clock::time_point lastProgress_;
};

// libcurl's process-wide set-up, done once before the first transfer.
void InitializeCurlOnce();

}  // namespace kestrova_wizard
