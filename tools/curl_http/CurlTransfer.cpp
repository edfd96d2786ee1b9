#include "tools/curl_http/CurlTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "tools/curl_http/ProxyChoice.h"

namespace kestrova_wizard {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr std::string_view kNotFoundText = "404 Not Found";
// Later libcurl's CURLE_TOO_LARGE (headers beyond its limit).
constexpr int kCurlTooLarge = 100;

void AppendEncoded(std::string& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

void InitializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string BuildRequestUrl(const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::string text = url;
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        text += separator;
        AppendEncoded(text, name);
        text += '=';
        AppendEncoded(text, value);
        separator = '&';
    }
    return text;
}

CurlTransfer::CurlTransfer(std::string url, std::ostream& output, const std::atomic<bool>& cancelled,
                           ProgressCallback progress, TransferOptions options)
    : url_(std::move(url)),
      output_(output),
      cancelled_(cancelled),
      progress_(std::move(progress)),
      options_(options) {}

CurlTransfer::Outcome CurlTransfer::Perform() {
    using transfer_code::kNoAnswer;
    if (!output_) return Outcome::NoStatus(kNoAnswer);
    const auto start = output_.tellp();
    streamStart_ = start == std::ostream::pos_type(-1) ? 0 : static_cast<int64_t>(start);
    if (rangeStart_ > static_cast<uint64_t>(streamStart_)) return Outcome::NoStatus(kNoAnswer);

    InitializeCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return Outcome::NoStatus(kNoAnswer);
    CURL* curl = handle.get();
    handle_ = curl;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options_.verifyPeer ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options_.verifyPeer ? 2L : 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    // Only the web: a catalogue naming file:///etc/passwd, or a redirect there, reads nothing.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.maxRedirects);
    // The proxy is chosen here, so that upper-case variables and the setting count too; an
    // empty one keeps libcurl from reading the variables on its own.
    const ProxyChoice proxy = ProxyChoice::For(url_, options_.proxySetting);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    proxyUsed_ = proxy.Used(url_);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    const std::string range = std::to_string(rangeStart_) + "-";
    if (rangeStart_ > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    // The transfer-info callback sees a cancel even while no byte arrives; the time-outs end a
    // connection that never comes up and a body that stalls.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::OnTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.lowSpeedTimeSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, options_.receiveBufferBytes);

    // An announced length beyond the limit is refused before any of the body is read.
    // (A part from the range start is smaller than the whole, which the limit bounds.)
    if (bodyLimit_ > 0) {
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bodyLimit_));
    }

    const CURLcode performed = curl_easy_perform(curl);
    const Outcome::Fault fault = FaultOf(performed);
    handle_ = nullptr;
    Outcome outcome = Result(curl, performed);
    if (outcome.code != transfer_code::kCancelled) outcome.fault = fault;
    return outcome;
}

CurlTransfer::Outcome CurlTransfer::Result(void* handle, int performed) {
    using transfer_code::kNoAnswer;
    CURL* curl = static_cast<CURL*>(handle);
    if (cancelled_.load()) return Outcome::NoStatus(transfer_code::kCancelled);
    long status = 0;
    const bool haveStatus =
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0;
    if (notFoundPage_) return Outcome::Status(transfer_code::kNotFound, false);
    if (streamFailed_) {
        Outcome outcome = Outcome::NoStatus(kNoAnswer);
        outcome.bodyStart = bodyStart_;
        outcome.bodyBytes = written_;
        return outcome;
    }
    long connectCode = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    const bool proxyFailed =
        proxyUsed_ && (performed == CURLE_COULDNT_RESOLVE_PROXY ||
                       performed == CURLE_COULDNT_CONNECT || performed == CURLE_PROXY ||
                       (connectCode != 0 && (connectCode < 200 || connectCode > 299)));
    if (proxyFailed) return Outcome::NoStatus(Outcome::kProxyFailed);
    // A redirect that was not followed is no answer of the resource.
    if (SchemeRefused(curl, performed)) return Outcome::NoStatus(Outcome::kNotWebAddress);
    if (performed == CURLE_TOO_MANY_REDIRECTS) return Outcome::NoStatus(Outcome::kTooManyRedirects);
    if (!haveStatus) return Outcome::NoStatus(kNoAnswer + performed);
    if (body_ == Body::kUndecided) PlaceBody();  // an empty body still says where it belongs
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const bool whole = performed == CURLE_OK && body_ != Body::kRangeMismatch &&
                       (announced < 0 || body_ == Body::kDiscard ||
                        static_cast<uint64_t>(announced) == written_);
    const uint64_t bodyStart =
        body_ == Body::kRangeMismatch ? static_cast<uint64_t>(contentRangeStart_) : bodyStart_;
    Outcome outcome = Outcome::Status(static_cast<int>(status), whole, written_, bodyStart);
    const char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
        url_ != effective) {
        outcome.finalUrl = effective;
    }
    return outcome;
}

bool CurlTransfer::SchemeRefused(void* handle, int performed) const {
    if (performed != CURLE_UNSUPPORTED_PROTOCOL) return false;
    const auto web = [](std::string_view address, std::string_view scheme) {
        return address.size() > scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), address.begin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (!web(url_, "http://") && !web(url_, "https://")) return true;
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_RESPONSE_CODE, &status);
    return status >= 300 && status <= 399;
}

CurlTransfer::Outcome::Fault CurlTransfer::FaultOf(int performed) const {
    using Fault = Outcome::Fault;
    // A scheme refused is the address's fault, not the server's.
    if (SchemeRefused(handle_, performed)) return Fault::kNone;
    if (tooLarge_ || performed == CURLE_FILESIZE_EXCEEDED) return Fault::kTooLarge;
    if (deadlinePassed_) return Fault::kDeadline;
    curl_off_t connected = 0;
    curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_CONNECT_TIME_T, &connected);
    switch (performed) {
        case CURLE_TOO_MANY_REDIRECTS: return Fault::kRedirectLoop;
        // Connected, then too slow, or closed in order before the length it announced: not a
        // connection that never came up.
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
            return connected > 0 ? Fault::kStalled : Fault::kNone;
        case CURLE_UNSUPPORTED_PROTOCOL:  // a status line that is no HTTP's (HTTP/0.9)
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_OUT_OF_MEMORY:         // this libcurl's word for headers beyond its limit
        case kCurlTooLarge:
            return connected > 0 ? Fault::kNotHttp : Fault::kNone;
        default: return Fault::kNone;
    }
}

bool CurlTransfer::PlaceBody() {
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_RESPONSE_CODE, &status);
    if (rangeStart_ == 0) {
        body_ = Body::kWrite;  // the body of any status is kept, as asked
        bodyStart_ = 0;
        return true;
    }
    if (status == 206) {
        if (contentRangeStart_ != static_cast<int64_t>(rangeStart_)) {
            body_ = Body::kRangeMismatch;  // a part from elsewhere: nothing of it is written
            if (contentRangeStart_ < 0) contentRangeStart_ = INT64_MAX;
            return false;
        }
        body_ = Body::kWrite;
        bodyStart_ = rangeStart_;
        return true;
    }
    if (status >= 200 && status <= 299) {
        // The whole resource: written over what the earlier attempt left, from its start.
        output_.seekp(streamStart_ - static_cast<int64_t>(rangeStart_));
        if (!output_) {
            streamFailed_ = true;
            return false;
        }
        body_ = Body::kWrite;
        bodyStart_ = 0;
        return true;
    }
    // An error page must not land behind the bytes kept from the earlier attempt.
    body_ = Body::kDiscard;
    return true;
}

size_t CurlTransfer::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer.contentRangeStart_ = -1;  // a new response (after a redirect)
        return n;
    }
    constexpr std::string_view kName = "content-range:";
    if (line.size() > kName.size() &&
        std::equal(kName.begin(), kName.end(), line.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        // "Content-Range: bytes 100-199/200"
        const std::string value(line.substr(kName.size()));
        unsigned long long first = 0;
        if (std::sscanf(value.c_str(), " bytes %llu-", &first) == 1) {
            transfer.contentRangeStart_ = static_cast<int64_t>(first);
        }
    }
    return n;
}

size_t CurlTransfer::OnWrite(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    if (transfer.cancelled_.load()) return 0;
    if (!transfer.output_) {
        transfer.streamFailed_ = true;
        return 0;
    }
    const size_t n = size * count;
    if (transfer.body_ == Body::kUndecided && !transfer.PlaceBody()) return 0;
    if (transfer.body_ == Body::kDiscard) {
        // An endless error page is not read for ever either.
        transfer.discarded_ += n;
        if (transfer.bodyLimit_ > 0 && transfer.discarded_ > transfer.bodyLimit_) {
            transfer.tooLarge_ = true;
            return 0;
        }
        return n;
    }
    if (transfer.bodyStart_ == 0 && transfer.written_ == 0 && n > 13 && data[0] == '<' &&
        std::string_view(data, n).find(kNotFoundText) != std::string_view::npos) {
        transfer.notFoundPage_ = true;  // a server's error page is not content
        return 0;
    }
    size_t keep = n;
    if (transfer.bodyLimit_ > 0) {
        // Never a byte past the limit: what fits is written, then the transfer ends.
        const uint64_t position = transfer.bodyStart_ + transfer.written_;
        const uint64_t room = position < transfer.bodyLimit_ ? transfer.bodyLimit_ - position : 0;
        if (room < n) {
            keep = static_cast<size_t>(room);
            transfer.tooLarge_ = true;
        }
    }
    transfer.output_.write(data, static_cast<std::streamsize>(keep));
    if (!transfer.output_) {
        transfer.streamFailed_ = true;  // a short count makes libcurl end the transfer
        return 0;
    }
    transfer.written_ += keep;
    if (transfer.tooLarge_) return 0;

    const auto tick = std::chrono::steady_clock::now();
    if (transfer.progress_ && (!transfer.reportedOnce_ || tick - transfer.lastProgress_ >= kProgressInterval)) {
        transfer.reportedOnce_ = true;
        transfer.lastProgress_ = tick;
        transfer.progress_(transfer.bodyStart_ + transfer.written_);
    }
    return n;
}

int CurlTransfer::OnTransferInfo(void* self, long long, long long, long long, long long) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    if (transfer.cancelled_.load()) return 1;
    if (transfer.deadline_ && std::chrono::steady_clock::now() >= *transfer.deadline_) {
        transfer.deadlinePassed_ = true;
        return 1;
    }
    return 0;
}

}  // namespace kestrova_wizard
