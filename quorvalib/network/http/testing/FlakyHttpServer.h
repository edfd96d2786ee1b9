#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvalib::network::http::testing {

// One answer of the flaky server.
struct FlakyResponse {
    enum class Kind {
        kAnswer,  // a whole answer; a 200 honours "Range: bytes=N-" (206, or 416 past the end)
        kReset,   // like kAnswer, but the connection is reset after `cutAt` bytes of the body
        kEmpty,   // the connection is closed without a byte of answer
        kStall,   // like kAnswer, but after `cutAt` bytes of the body nothing more comes until
                  // the client goes away (or the server does)
        kRaw,     // `body` sent as it is, as the whole answer (status line and headers too)
        kTrickle, // a 200 announcing the whole body, then one byte every `interval` until the
                  // body ends or the client goes away
    };

    static FlakyResponse Answer(std::string body, int status = 200);
    // The whole body with 200, whatever range was asked for.
    static FlakyResponse IgnoringRange(std::string body);
    // A 206 whose Content-Range starts `shift` bytes away from the start asked for.
    static FlakyResponse WrongRange(std::string body, int64_t shift);
    static FlakyResponse Reset(std::string body, size_t cutAt);
    static FlakyResponse Empty();
    static FlakyResponse Stall(std::string body, size_t cutAt);
    // `size` zero bytes, never held in memory; honours ranges like Answer.
    static FlakyResponse Zeros(uint64_t size);
    // Anything at all, in place of an HTTP answer.
    static FlakyResponse Raw(std::string bytes);
    static FlakyResponse Trickle(std::string body, std::chrono::milliseconds interval);

    Kind kind = Kind::kAnswer;
    int status = 200;
    std::string body;
    bool honourRange = true;
    int64_t rangeShift = 0;
    size_t cutAt = 0;
    uint64_t zeros = 0;  // when set, the body is this many zero bytes
    std::chrono::milliseconds interval{0};
};

// What the flaky server was asked.
struct FlakyRequest {
    std::string path;
    std::string range;  // the Range header, empty when absent
};

// A plain HTTP/1.1 server on 127.0.0.1 and a free port that misbehaves on request: it resets
// connections midway and closes them without an answer, which a library server cannot do.
// Each path answers with a script of responses used in order, the last one repeating; paths
// without a script answer 404. One connection at a time, closed after each answer.
class FlakyHttpServer {
public:
    FlakyHttpServer();
    ~FlakyHttpServer();
    FlakyHttpServer(const FlakyHttpServer&) = delete;
    FlakyHttpServer& operator=(const FlakyHttpServer&) = delete;

    bool Running() const { return port_ > 0; }
    std::string Url(const std::string& path) const;

    void Serve(const std::string& path, std::vector<FlakyResponse> script);
    void Serve(const std::string& path, FlakyResponse response) {
        Serve(path, std::vector<FlakyResponse>{std::move(response)});
    }

    std::vector<FlakyRequest> Requests() const;
    // Body bytes handed to the network, over all answers.
    uint64_t BodyBytesSent() const { return bodyBytesSent_.load(); }

private:
    void AcceptLoop();
    void Handle(int connection);
    // An orderly end: our side closed, the client's close awaited.
    static void Finish(int connection);
    FlakyResponse Next(const std::string& path);

    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written by the destructor to end the accept loop
    int port_ = -1;
    std::thread thread_;
    std::atomic<uint64_t> bodyBytesSent_{0};

    mutable std::mutex lock_;
    std::map<std::string, std::vector<FlakyResponse>> scripts_;
    std::vector<FlakyRequest> requests_;
};

}  // namespace quorvalib::network::http::testing
