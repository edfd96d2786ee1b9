#pragma once

#include <cstdint>
#include <string>

namespace quorvalib::network::http {

// How a transfer ended. `code` is the server's status whenever one was received, also when
// the body was then cut; otherwise the manager's own code (450 cancelled, 451 + the back
// end's error number). Callers tell the two apart by `statusReceived`, never by the number:
// 451 + n reaches the 5xx range for n of 49 and more.
struct HttpOutcome {
    static constexpr int32_t kCancelled = 450;
    static constexpr int32_t kNoAnswer = 451;
    // Ends without a status that callers word on their own (451 + libcurl's number for each).
    static constexpr int32_t kNotWebAddress = kNoAnswer + 1;      // a scheme other than http(s)
    static constexpr int32_t kNotInFolder = kNoAnswer + 37;       // a folder source lacks the file
    static constexpr int32_t kTooManyRedirects = kNoAnswer + 47;  // more than the back end follows
    static constexpr int32_t kProxyFailed = kNoAnswer + 97;       // the proxy is unreachable or refused
    // The status a proxy answers when it wants credentials.
    static constexpr int32_t kProxyAuthentication = 407;

    // What the server did wrong, when the back end could tell; the transfer then ended early.
    enum class Fault : int32_t {
        kNone = 0,
        kTooLarge = 1,      // the body went past the request's limit (nothing beyond it written)
        kStalled = 2,       // the server stopped sending (slower than the low-speed limit)
        kNotHttp = 3,       // the answer was not valid HTTP (status line, headers, length)
        kDeadline = 4,      // the request's deadline passed
        kRedirectLoop = 5,  // more redirections than the back end follows
    };

    int32_t code = kNoAnswer;
    bool statusReceived = false;
    // No back-end error after the status, and as many bytes as a Content-Length announced.
    bool bodyComplete = false;
    // Where the body belongs in the resource: the Content-Range start of a 206, else 0.
    uint64_t bodyStart = 0;
    // Bytes of the body written to the stream by this transfer.
    uint64_t bodyBytes = 0;
    Fault fault = Fault::kNone;
    // The address that answered, after redirects; empty when it is the one asked. A transfer
    // that goes on after a cut asks this one again.
    std::string finalUrl;

    static HttpOutcome NoStatus(int32_t code) {
        HttpOutcome outcome;
        outcome.code = code;
        return outcome;
    }
    static HttpOutcome Status(int32_t status, bool complete, uint64_t bytes = 0,
                              uint64_t start = 0) {
        HttpOutcome outcome;
        outcome.code = status;
        outcome.statusReceived = true;
        outcome.bodyComplete = complete;
        outcome.bodyStart = start;
        outcome.bodyBytes = bytes;
        return outcome;
    }

    // A success status with the whole body: the only outcome whose content may be used.
    bool WholeSuccess() const {
        return statusReceived && bodyComplete && code >= 200 && code <= 299;
    }
};

}  // namespace quorvalib::network::http
