#pragma once

// The update server: answers the catalogue request and serves the files of one repository
// over HTTP. The catalogue is built at start and rebuilt at the next request after inotify
// reported a change below the repository (a stat walk at most once per second where inotify
// cannot be had). File addresses are built from the base address the publisher configured,
// never from the request. The answer for each language is kept until the next rebuild, so a
// repeated request is answered from memory and its signature covers exactly those bytes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "quorvalib/files/UniqueFd.h"
#include "tools/update_server/Catalogue.h"
#include "tools/update_server/HttpService.h"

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
    // The signature request's parameter naming the document it is for: the ETag of the
    // catalogue answer, the MD5 of its bytes in hexadecimal.
    static constexpr const char* kVersionParameter = "version";
    // How long a document's signature stays available after the document was last answered.
    static constexpr std::chrono::minutes kSignatureKept{15};
    // The error element's code for a platform this repository does not serve.
    static constexpr int kUnsupportedPlatform = 1;

    explicit UpdateServer(std::string repository);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // With a key the server answers "<catalogue path>.sig"; without one (the default) those
    // paths are not found. Set before Start.
    void SetSigningKey(std::shared_ptr<const SigningKey> key) { signingKey_ = std::move(key); }
    // A rebuild waits until nothing changed below the repository for this long, so a
    // publisher's copy in progress is not offered half done. 0 (the default): the next request
    // after a change rebuilds. Set before Start.
    void SetQuietPeriod(std::chrono::milliseconds quiet) { quiet_ = quiet; }
    // Connection limits, deadlines and request sizes; set before Start.
    void SetLimits(const HttpLimits& limits) { limits_ = limits; }

    // The address clients reach the files at ("https://maps.example/tov"); file addresses in the
    // catalogue are this followed by "/files/". Default (empty): BaseUrl() of the bound address.
    // Set before Start.
    void SetPublicUrl(std::string url);
    // The address file addresses are built from (once started).
    const std::string& PublicUrl() const { return publicUrl_; }
    // True when `url` may serve as the public address: http or https, a host, no blanks,
    // quotes or angle brackets.
    static bool IsValidPublicUrl(const std::string& url);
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
    // Stops listening and ends every connection. Start may be called again.
    void Stop();
    // Stops accepting connections and ends each open one after its current request, without
    // waiting; safe inside a request handler (Stop, which waits for them, is not).
    void RequestStop();

    bool Running() const;
    int Port() const { return port_; }
    // "http://<host>:<port>"
    std::string BaseUrl() const;
    const std::string& Error() const { return error_; }

    // The catalogue, rebuilt first when the repository changed since the last call (while one
    // request rebuilds, the others get the last catalogue).
    std::shared_ptr<const Catalogue> CurrentCatalogue();
    // Connections cut for missing a deadline since Start (for tests and the log).
    uint64_t Expired() const { return http_ ? http_->Expired() : 0; }
    // How many times the catalogue was built since Start (for tests and the log).
    int Builds();

    // Called on the server's thread for every file request before it is answered.
    void SetFileRequestObserver(std::function<void(const std::string& urlPath)> observer);

private:
    struct Document {
        std::string body;
        std::string version;    // MD5 of the body, hexadecimal: the answer's ETag
        std::string signature;  // empty without a key
    };
    std::shared_ptr<Document> _MakeDocument(std::string body);
    void _NoteChanges();  // with lock_ held
    void _WatchChanges();
    // The catalogue document (or the error document) this request is answered with.
    std::shared_ptr<const Document> _DocumentFor(const HttpRequest& request);
    std::string _Sign(const std::string& body) const;
    void _Route(const HttpRequest& request, HttpReply& reply);
    void _AnswerCatalogue(const HttpRequest& request, HttpReply& reply);
    void _AnswerSignature(const HttpRequest& request, HttpReply& reply);
    void _AnswerFile(const HttpRequest& request, HttpReply& reply);

    const std::string repository_;
    HttpLimits limits_;
    std::unique_ptr<HttpService> http_;
    std::string host_;
    std::string configuredUrl_;
    std::string publicUrl_;
    int port_ = -1;
    std::string error_;

    std::shared_ptr<const SigningKey> signingKey_;

    std::mutex buildLock_;  // held while the catalogue is built; taken before lock_, never after
    std::mutex lock_;       // guards the fields below
    std::unique_ptr<RepositoryWatcher> watcher_;
    bool stale_ = true;  // a change was reported that no finished build has read yet
    std::chrono::milliseconds quiet_{0};
    std::chrono::steady_clock::time_point lastChange_{};
    std::thread changeThread_;  // notes changes as they happen while quiet_ > 0
    quorvalib::files::UniqueFd wake_;     // eventfd that ends changeThread_
    // Signatures of recent documents by version, oldest first, for a client that asks for the
    // signature of the document it got after the catalogue was rebuilt.
    std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>>
        signatures_;
    std::deque<std::string> signatureOrder_;
    std::shared_ptr<const Catalogue> catalogue_;
    int builds_ = 0;
    // Documents of catalogue_ by language (only languages the repository names); cleared with
    // each rebuild, and bounded in bytes.
    size_t keptBytes_ = 0;
    std::map<std::string, std::shared_ptr<const Document>> documents_;
    std::function<void(const std::string&)> observer_;
    std::unique_ptr<PatchWorker> patchWorker_;  // last: destroyed (joined) first
};

}  // namespace update_server
