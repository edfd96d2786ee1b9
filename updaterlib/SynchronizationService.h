#pragma once

// Fetches the catalogue of one install target from the update server into a cache file,
// parses it and hands it to the host's merge. When the settings name the publisher's key, the
// catalogue's detached signature ("<catalogue URL>.sig", same parameters) is fetched after
// it and must verify before anything is parsed. Every run ends with exactly one
// SynchronizationHost::OnSynchronizationDone, except a cancelled one, which the host ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "quorvalib/core/ListenerBase.h"

class Aini;

namespace quorvalib::network::http {
class HttpDownloadManager;
class HttpEvent;
struct HttpOutcome;
class HttpRequest;
}  // namespace quorvalib::network::http

namespace updaterlib {

class SynchronizationHost;

// Gives the screen size sent to the server; no such source exists in this system.
class ScreenSizeSource {
public:
    virtual ~ScreenSizeSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
};

// The target's description, sent as request parameters.
struct SynchronizationTarget {
    std::string brand;
    std::string platform;
    std::string applicationVersion;
    std::string installerPlatform;
    std::string installerVersion;
};

class SynchronizationService : public quorvalib::core::ListenerBase {
public:
    enum Result : int {
        kOk = 0,
        kNoDownloadManager = 1,
        kCacheIsRoot = 2,
        kCacheDirectoryFailed = 3,
        kOldCacheFileFailed = 4,  // also: the new cache file cannot be created
        kRequestRefused = 5,
        kHttpFailed = 6,
        kCatalogueUnreadable = 7,
        kMergeFailed = 8,
        kCancelled = 22,  // reported by the host
        kServerError = 23,
        kNotSigned = 24,  // a publisher key is set and the signature is missing or wrong
    };

    static constexpr const char* kSection = "Updater";
    static constexpr const char* kPackagesUrlKey = "PackagesUrl";
    static constexpr const char* kRcStatusKey = "RcStatus";
    // The publisher's Ed25519 key, the raw 32 bytes in base64; the environment variable
    // overrides the setting. Without either no signature is asked for.
    static constexpr const char* kPublicKeyKey = "PublicKey";
    static constexpr const char* kPublicKeyVariable = "TOV_PUBLIC_KEY";
    static constexpr const char* kSignatureSuffix = ".sig";
    // The translation key of kNotSignedMessage.
    static constexpr const char* kNotSignedText = "SYNC_NOT_SIGNED";
    static constexpr const char* kNotSignedMessage = "The catalogue is not signed by the publisher.";
    static constexpr const char* kNotCatalogueText = "SYNC_NOT_CATALOGUE";
    static constexpr const char* kNotCatalogueMessage =
        "The server did not answer with a catalogue (a login page?)";
    // Messages of a source that failed for its own reason, with their translation keys.
    static constexpr const char* kProxyText = "SYNC_PROXY";
    static constexpr const char* kProxyMessage =
        "The proxy server cannot be reached or refused the connection. Please check the proxy "
        "setting.";
    static constexpr const char* kNoCatalogueText = "SYNC_NO_CATALOGUE";
    static constexpr const char* kNoCatalogueMessage = "There is no catalogue in the update folder '%1'.";
    static constexpr const char* kNotWebText = "SYNC_NOT_WEB";
    static constexpr const char* kNotWebMessage =
        "The update server's address '%1' is neither a web address (http, https) nor a folder.";
    static constexpr const char* kDefaultPackagesUrl = "http://localhost:8080/catalogue";
    static constexpr uint64_t kNoRequest = UINT64_MAX;

    // Bounds on what a server may make a synchronization do, in section "Updater" of the
    // program settings: the most a catalogue may hold, in MiB, and the time one whole
    // synchronization may take, in seconds (signature included).
    static constexpr const char* kMaxCatalogueKey = "MaxCatalogueMiB";
    static constexpr uint64_t kDefaultMaxCatalogueMiB = 64;
    static constexpr const char* kTimeLimitKey = "SyncTimeLimitSeconds";
    static constexpr int64_t kDefaultTimeLimitSeconds = 900;

    static constexpr const char* kConnectionMessage =
        "Connection to the internet is not established. Please check your internet connection.";

    // Reads section "Updater" of `settings` (the program settings when null); a missing
    // "PackagesUrl" gets the default written back.
    SynchronizationService(SynchronizationTarget target, const ScreenSizeSource* screenSize,
                           std::string cacheFilePath,
                           std::shared_ptr<quorvalib::network::http::HttpDownloadManager> manager,
                           SynchronizationHost* host, Aini* settings = nullptr);
    ~SynchronizationService() override;

    // Starts one run; its outcome always arrives later through OnSynchronizationDone.
    void Synchronize();
    // Prepares the cache file and queues the request: 0 or a failure code.
    int DownloadAvailablePackages();
    // Connected to the download manager's end of every task; acts on its own request only.
    void OnHttpEvent(quorvalib::network::http::HttpEvent& event);
    void OnSynchronizationDone(int code, const std::string& message = {});

    // Set before the request is removed: the run's late end is then swallowed.
    void SetCancelled() { cancelled_.store(true); }
    // SetCancelled, then removes the request from the download manager; the host reports 22.
    void Cancel();
    uint64_t RequestId() const { return requestId_.load(); }

    const std::string& BaseUrl() const { return baseUrl_; }
    // The signature request's parameter naming the catalogue version it is for.
    static constexpr const char* kVersionParameter = "version";
    // The address of the catalogue's signature: ".sig" added to the path of `url`.
    static std::string SignatureUrl(const std::string& url);
    bool VerifiesSignature() const { return publicKeySet_; }
    // kNotSignedMessage in the language of the program's translations, when it has them.
    static std::string NotSignedMessage();
    // kNotCatalogueMessage in the language of the program's translations.
    static std::string NotCatalogueMessage();
    int RcStatus() const { return rcStatus_; }
    uint64_t MaxCatalogueBytes() const { return maxCatalogueBytes_; }
    std::chrono::seconds TimeLimit() const { return timeLimit_; }
    // "(Error code [6-<status>]). Please contact technical support."
    static std::string HttpErrorMessage(int status);

private:
    // The message of an end that is the source's own fault (a proxy, a folder without a
    // catalogue, an address that is not on the web); empty for any other end.
    std::string SourceMessage(const quorvalib::network::http::HttpOutcome& outcome) const;

    enum class Fetch { kCatalogue, kSignature };

    // Creates `path` afresh and submits a request for `url` into it: 0 or a failure code.
    int _Submit(const std::string& url, const std::string& path, Fetch fetch);
    void _AddParameters(quorvalib::network::http::HttpRequest& request) const;
    // After the signature arrived: verified, asked again once, or the run ends.
    void _CheckSignature();
    // Parses the cache file and gets it merged; always ends the run.
    void _ParseAndMerge();
    // The words for a transfer the server spoiled; empty when it was no fault of the server's.
    std::string _FaultMessage(const quorvalib::network::http::HttpEvent& event) const;
    // A spoiled or unusable answer leaves nothing behind in the working folder.
    void _DeleteAnswers() const;
    void _Progress(uint64_t done, const char* text);

    const SynchronizationTarget target_;
    const ScreenSizeSource* const screenSize_;
    const std::string cacheFilePath_;
    const std::shared_ptr<quorvalib::network::http::HttpDownloadManager> manager_;
    SynchronizationHost* const host_;
    const std::string signaturePath_;
    std::string baseUrl_;
    int rcStatus_ = -1;
    uint64_t maxCatalogueBytes_ = kDefaultMaxCatalogueMiB << 20;
    std::chrono::seconds timeLimit_{kDefaultTimeLimitSeconds};
    std::chrono::steady_clock::time_point deadline_;  // of the run in progress
    bool publicKeySet_ = false;
    std::string publicKey_;  // raw; empty when the configured key is not one (nothing verifies)
    // Written by the thread that submits, read by the end's thread after the manager's handoff.
    Fetch fetch_ = Fetch::kCatalogue;
    int attempt_ = 0;
    // MD5 of the catalogue received, in hexadecimal: the signature is asked for this version,
    // so a catalogue rebuilt between the two requests does not make them disagree.
    std::string catalogueVersion_;
    std::atomic<uint64_t> requestId_{kNoRequest};
    std::atomic<bool> cancelled_{false};
};

}  // namespace updaterlib
