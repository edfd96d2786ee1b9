#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvalib::network::http {

class HttpDownloadManager;
struct HttpTaskSlot;

// Buffer for a file stream that receives a download: with the stream's default (4 KiB) a
// large download runs about a quarter slower than with this (bench/download).
inline constexpr std::streamsize kDownloadStreamBuffer = 64 * 1024;

// One transfer: URL, parameters and the stream that receives the body. Made by the download
// manager's factory; after a successful Start it belongs to its own transfer, which reports
// the end to the manager and then calls Release.
class HttpRequest {
public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    explicit HttpRequest(uint64_t id) : id_(id) {}
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    virtual bool SetUrl(const std::string& url);
    virtual const std::string& GetUrl() const { return url_; }
    // An empty name is refused (logged at Error); duplicates are kept in order.
    virtual void AddParameter(const std::string& name, const std::string& value);
    // A null name counts as empty; a null value is sent empty (logged at Warning).
    virtual void AddParameter(const char* name, const char* value);
    virtual const Parameters& GetParameters() const { return parameters_; }

    // Begins the transfer.
    virtual bool Start() = 0;
    // Asks the transfer to stop; true when it had already ended.
    virtual bool Cancel() = 0;
    // Drops the output stream and deletes the request (called by its transfer when it ends).
    virtual void Release();

    uint64_t Id() const { return id_; }
    // GET when set, POST when clear (the default); used in log text.
    bool IsGet() const { return get_; }
    void SetGet(bool get) { get_ = get; }
    const std::shared_ptr<std::ostream>& Output() const { return output_; }
    void SetOutput(std::shared_ptr<std::ostream> output) { output_ = std::move(output); }
    // Asks for the resource from this byte on ("Range: bytes=N-"), for a download that goes
    // on after an interrupted one: the output stream then stands at byte N. 0 asks for all.
    // A 206 from N is appended; a 200 is written from the stream's start; a 206 from
    // elsewhere writes nothing (the outcome's bodyStart tells).
    void SetRangeStart(uint64_t start) { rangeStart_ = start; }
    uint64_t RangeStart() const { return rangeStart_; }
    // The most the body may reach, as a position in the resource (0: no limit): a server that
    // sends more has the transfer ended there with the fault kTooLarge.
    void SetBodyLimit(uint64_t bytes) { bodyLimit_ = bytes; }
    uint64_t BodyLimit() const { return bodyLimit_; }
    // When the transfer must have ended (no value: no deadline); past it the transfer ends
    // with the fault kDeadline.
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    const std::optional<std::chrono::steady_clock::time_point>& Deadline() const {
        return deadline_;
    }
    const std::weak_ptr<HttpDownloadManager>& Manager() const { return manager_; }
    void SetManager(std::weak_ptr<HttpDownloadManager> manager, std::shared_ptr<HttpTaskSlot> slot);

    // "GET: <url>, parameters: [a: 1, b: 2, ]", for log lines.
    std::string Describe() const;

private:
    const uint64_t id_;
    bool get_ = false;
    uint64_t rangeStart_ = 0;
    uint64_t bodyLimit_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::string url_;
    Parameters parameters_;
    std::shared_ptr<std::ostream> output_;
    std::weak_ptr<HttpDownloadManager> manager_;
    std::shared_ptr<HttpTaskSlot> slot_;
};

}  // namespace quorvalib::network::http
