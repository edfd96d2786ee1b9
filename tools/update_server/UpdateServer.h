#pragma once

// The update server: answers the catalogue request and serves the files of one repository
// over HTTP. The catalogue is built at start and rebuilt at the next request after inotify
// reported a change below the repository (a stat walk at most once per second where inotify
// cannot be had). The answer for each language and host is kept until the next rebuild, so a
// repeated request is answered from memory and its signature covers exactly those bytes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/update_server/Catalogue.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace update_server {

class PatchWorker;
class RepositoryWatcher;
class SigningKey;
struct PatchSettings;

class UpdateServer {
public:
    // Paths the catalogue is answered at (with any parameters); files live below kFilesPrefix.
    static constexpr const char* kCataloguePath = "/";
    static constexpr const char* kCatalogueAltPath = "/catalogue";
    static constexpr const char* kFilesPrefix = "/files/";
    // Appended to a catalogue path for its detached signature (with the same parameters).
    static constexpr const char* kSignatureSuffix = ".sig";
    // The error element's code for a platform this repository does not serve.
    static constexpr int kUnsupportedPlatform = 1;

    explicit UpdateServer(std::string repository);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // With a key the server answers "<catalogue path>.sig"; without one (the default) those
    // paths are not found. Set before Start.
    void SetSigningKey(std::shared_ptr<const SigningKey> key) { signingKey_ = std::move(key); }
    // Makes patches into `folder` in the background and lists each once it is written (see
    // PatchCache). Set before Start.
    void SetPatchCache(const std::string& folder, const PatchSettings& settings);
    // True while patches are queued or being made.
    bool MakingPatches();
    // Waits until no patch is queued or being made, at most `bound` (tests).
    bool WaitForPatches(std::chrono::milliseconds bound);

    // Builds the catalogue and listens on host:port (port 0: a free one). False, with the
    // reason in Error() and in the log, when the repository cannot be read or the address
    // cannot be bound.
    bool Start(const std::string& host, int port);
    // Stops listening; requests in progress are finished first. Start may be called again.
    void Stop();
    // Stops accepting connections and ends each open one after its current request, without
    // waiting; safe inside a request handler (Stop, which waits for them, is not).
    void RequestStop();

    bool Running() const { return thread_.joinable(); }
    int Port() const { return port_; }
    // "http://<host>:<port>"
    std::string BaseUrl() const;
    const std::string& Error() const { return error_; }

    // The catalogue, rebuilt first when the repository changed since the last call (while one
    // request rebuilds, the others get the last catalogue).
    std::shared_ptr<const Catalogue> CurrentCatalogue();
    // How many times the catalogue was built since Start (for tests and the log).
    int Builds();

    // Called on the server's thread for every file request before it is answered.
    void SetFileRequestObserver(std::function<void(const std::string& urlPath)> observer);

private:
    struct Document {
        std::string body;
        std::string signature;  // empty without a key
    };
    // The catalogue document (or the error document) this request is answered with.
    std::shared_ptr<const Document> _DocumentFor(const httplib::Request& request);
    std::string _Sign(const std::string& body) const;
    void _AnswerCatalogue(const httplib::Request& request, httplib::Response& response);
    void _AnswerSignature(const httplib::Request& request, httplib::Response& response);
    void _AnswerFile(const httplib::Request& request, httplib::Response& response);
    std::string _ServerUrlFor(const httplib::Request& request) const;

    const std::string repository_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string host_;
    int port_ = -1;
    std::string error_;

    std::shared_ptr<const SigningKey> signingKey_;

    std::mutex buildLock_;  // held while the catalogue is built; taken before lock_, never after
    std::mutex lock_;       // guards the fields below
    std::unique_ptr<RepositoryWatcher> watcher_;
    bool stale_ = true;  // a change was reported that no finished build has read yet
    std::shared_ptr<const Catalogue> catalogue_;
    int builds_ = 0;
    // Documents of catalogue_ by language and server address; cleared with each rebuild.
    std::map<std::string, std::shared_ptr<const Document>> documents_;
    std::function<void(const std::string&)> observer_;
    std::unique_ptr<PatchWorker> patchWorker_;  // last: destroyed (joined) first
};

}  // namespace update_server
