/*
 * Runs one catalogue synchronization as a chain of asynchronous steps. Synchronize checks the
 * cache folder and submits the catalogue request through _Submit; OnHttpEvent is connected to the
 * download manager's task ends and picks up each answer. With a publisher key configured, that
 * handler submits the signature request next and _CheckSignature verifies it, fetching both once
 * more on a mismatch; without one it goes straight to _ParseAndMerge. requestId_ and cancelled_
 * are shared with the manager's threads: the first end carrying the current id swaps it to
 * kNoRequest, so each request is acted on at most once. Spoiled transfers and answers that are not
 * a catalogue are removed through _DeleteAnswers before the code goes to the host.
 */
#include "updaterlib/SynchronizationService.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/debug/Log.h"
#include "quorvalib/files/Afile.h"
#include "quorvalib/files/AfileStream.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/files/Md5.h"
#include "quorvalib/files/ProgramSettings.h"
#include "quorvalib/localization/LocaleManager.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "updaterlib/PackageParser.h"
#include "updaterlib/SynchronizationHost.h"
#include "updaterlib/SynchronizationSignature.h"

TOV_DEFINE_LOG_CHANNEL(SynchronizationService);

namespace updaterlib {
namespace http = quorvalib::network::http;

namespace {

// The texts of the four progress steps, posted at 0, 25, 50 and 75 of 100.
constexpr const char* kPreparing = "preparing for download";
constexpr const char* kDownloading = "downloading available packages info";
constexpr const char* kParsing = "parsing packages info";
constexpr const char* kMerging = "merging database info";

// Strips spaces and tabs from both ends, but not line breaks. The result still views the caller's
// text.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// At most `limit` bytes of the file; false when it cannot be read.
bool ReadFile(const std::string& path, std::string& bytes, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Fills a buffer of `limit` bytes, then cuts it to what was actually read. A file shorter than
    // the limit sets failbit but not badbit, so it still counts as read.
    bytes.assign(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return !in.bad();
}

// A whole number above 0 from the settings, or `fallback` when it is missing or not one.
int64_t ReadPositive(Aini& ini, const char* key, int64_t fallback) {
    const Astring text = ini.ReadString(SynchronizationService::kSection, key);
    const std::string_view value = Trimmed(text.view());
    int64_t number = 0;
    // from_chars takes no leading '+' and no inner spaces, so "+8" or "8 MiB" falls back. A number
    // beyond int64_t gives result_out_of_range and falls back too.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number <= 0) return fallback;
    return number;
}

// The caller's English text goes along with the key to the translation lookup.
std::string MessageText(const char* key, const char* english) {
    return quorvalib::localization::Translated(key, english);
}

// No size bound here; the catalogue was already bounded by its request's body limit before it
// reached the disk.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = std::move(text).str();
    return !in.bad();
}

}  // namespace

SynchronizationService::SynchronizationService(SynchronizationTarget target,
                                               const ScreenSizeSource* screenSize,
                                               std::string cacheFilePath,
                                               std::shared_ptr<http::HttpDownloadManager> manager,
                                               SynchronizationHost* host, Aini* settings)
    : target_(std::move(target)),
      screenSize_(screenSize),
      cacheFilePath_(std::move(cacheFilePath)),
      manager_(std::move(manager)),
      host_(host),
      signaturePath_(cacheFilePath_ + kSignatureSuffix) {
    // Without `settings`, the program's settings are read and, for a missing URL, saved back.
    Aini& ini = settings ? *settings : quorvalib::files::GetSettings();
    baseUrl_ = Trimmed(ini.ReadString(kSection, kPackagesUrlKey).view());
    // An empty value, or one commented out with a leading ';', is replaced by the default. The
    // default is also saved, so the settings file shows it afterwards; a failed save is only
    // logged.
    if (baseUrl_.empty() || baseUrl_.front() == ';') {
        baseUrl_ = kDefaultPackagesUrl;
        ini.SetValue(kSection, kPackagesUrlKey, baseUrl_);
        if (!ini.Save()) {
            TOV_LOG_WARNING(SynchronizationService, "Unable to write settings file '%s'.", ini.Path());
        }
    }
    const Astring rcText = ini.ReadString(kSection, kRcStatusKey);
    const std::string_view rc = Trimmed(rcText.view());
    // RcStatus keeps any whole number, negative ones included. An empty or unparsable value
    // becomes -1, and _AddParameters leaves out that value along with every other negative.
    int value = -1;
    const auto [end, error] = std::from_chars(rc.data(), rc.data() + rc.size(), value);
    rcStatus_ = (error == std::errc() && end == rc.data() + rc.size()) ? value : -1;
    // Settings too large for the types are held at what the types take.
    const int64_t maxMiB = ReadPositive(ini, kMaxCatalogueKey, kDefaultMaxCatalogueMiB);
    // Example: MaxCatalogueMiB=8 gives 8 << 20 = 8388608 bytes. The MiB are first capped at 2^40,
    // so the shift by 20 stays below 2^60 and cannot overflow uint64_t.
    maxCatalogueBytes_ = static_cast<uint64_t>(std::min<int64_t>(maxMiB, int64_t{1} << 40)) << 20;
    // The cap of a hundred years keeps deadline_ = now + timeLimit_ within steady_clock's range.
    timeLimit_ = std::chrono::seconds(
        std::min<int64_t>(ReadPositive(ini, kTimeLimitKey, kDefaultTimeLimitSeconds),
                          int64_t{100} * 365 * 24 * 3600));

    std::string key;
    // A non-empty environment variable wins over the setting; an empty one counts as unset.
    if (const char* variable = std::getenv(kPublicKeyVariable); variable && *variable) {
        key = variable;
    } else {
        key = Trimmed(ini.ReadString(kSection, kPublicKeyKey).view());
    }
    // publicKeySet_ records that a key was configured, even one that fails to decode. That alone
    // still makes the service fetch a signature for every catalogue.
    publicKeySet_ = !key.empty();
    std::string keyError;
    if (publicKeySet_ && !SynchronizationSignature::DecodePublicKey(key, publicKey_, keyError)) {
        // Set but unusable: every catalogue is refused rather than none checked.
        TOV_LOG_ERROR(SynchronizationService, "The publisher key '%s' cannot be used: %s.", key,
                      keyError);
        publicKey_.clear();
    }
}

std::string SynchronizationService::SignatureUrl(const std::string& url) {
    const size_t end = url.find_first_of("?#");
    if (end == std::string::npos) return url + kSignatureSuffix;
    return url.substr(0, end) + kSignatureSuffix + url.substr(end);
}

std::string SynchronizationService::NotSignedMessage() {
    // Falls back to the built-in English when no LocaleManager exists or when it has no text for
    // the key.
    if (const auto* locales = quorvalib::localization::LocaleManager::Instance()) {
        const Astring& text = locales->GetTextUtf8(kNotSignedText);
        if (!text.empty()) return text.str();
    }
    return kNotSignedMessage;
}

SynchronizationService::~SynchronizationService() {
    // The manager's notifier is emitted on other threads: leave it under its lock.
    if (manager_) manager_->Disconnect(*this);
}

void SynchronizationService::Synchronize() {
    // Each run starts with a clear cancel flag and no request, and drops any connection left by an
    // earlier run. _Submit then connects again for attempt 0.
    cancelled_.store(false);
    requestId_.store(kNoRequest);
    if (manager_) manager_->Disconnect(*this);
    // Only an immediate failure is reported here. A request that was queued reports through
    // OnHttpEvent instead, so a run ends once.
    const int result = DownloadAvailablePackages();
    if (result != kOk) OnSynchronizationDone(result);
}

int SynchronizationService::DownloadAvailablePackages() {
    _Progress(0, kPreparing);
    if (!manager_) {
        TOV_LOG_ERROR(SynchronizationService, "Download Manager does not exists.");
        return kNoDownloadManager;
    }
    // The cache file must sit in a folder other than '/'. A path without a slash, or one directly
    // under the root, gives kCacheIsRoot. Only '/' is looked for, so a path with only backslashes
    // counts as having no folder.
    const size_t slash = cacheFilePath_.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        TOV_LOG_ERROR(SynchronizationService, "Cache file '%s' is root.", cacheFilePath_);
        return kCacheIsRoot;
    }
    const std::string directory = cacheFilePath_.substr(0, slash);
    if (!quorvalib::files::IsDirectory(directory)) {
        // The error code is not consulted; whether the folder exists afterwards decides.
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (!quorvalib::files::IsDirectory(directory)) {
            TOV_LOG_ERROR(SynchronizationService, "Unable to create cache dir '%s'.", directory);
            return kCacheDirectoryFailed;
        }
    }
    // attempt_ and deadline_ are set once per run. The retry after a bad signature keeps the same
    // deadline, so the time limit covers every fetch of the run.
    attempt_ = 0;
    deadline_ = std::chrono::steady_clock::now() + timeLimit_;
    return _Submit(baseUrl_, cacheFilePath_, Fetch::kCatalogue);
}

void SynchronizationService::_AddParameters(http::HttpRequest& request) const {
    request.SetGet(false);
    // The parameters go out in this order. The server sees the query
    // "platform=…&appversion=…&installer=…&installer_platform=…&brand=…&lang=…", and a missing
    // host sends an empty language.
    request.AddParameter("platform", target_.platform);
    request.AddParameter("appversion", target_.applicationVersion);
    request.AddParameter("installer", target_.installerVersion);
    request.AddParameter("installer_platform", target_.installerPlatform);
    request.AddParameter("brand", target_.brand);
    request.AddParameter("lang", host_ ? host_->GetLanguageCode() : std::string());
    // Width and height are sent only together, and only when both are positive.
    if (screenSize_ && screenSize_->Width() > 0 && screenSize_->Height() > 0) {
        request.AddParameter("width", std::to_string(screenSize_->Width()));
        request.AddParameter("height", std::to_string(screenSize_->Height()));
    }
    if (rcStatus_ >= 0) request.AddParameter("rcstatus", std::to_string(rcStatus_));
}

int SynchronizationService::_Submit(const std::string& url, const std::string& path, Fetch fetch) {
    // A stale file is deleted first. Something that cannot be deleted in its place, such as a
    // non-empty folder, ends the run with kOldCacheFileFailed.
    if (quorvalib::files::FileExists(path) && !quorvalib::files::DeleteFile(path)) {
        TOV_LOG_ERROR(SynchronizationService, "Failed to delete old file '%s'.", path);
        return kOldCacheFileFailed;
    }
    auto file = std::make_shared<Afile>();
    if (!file->Create(path)) {
        TOV_LOG_ERROR(SynchronizationService, "Unable to create cache file '%s'.", path);
        return kOldCacheFileFailed;
    }
    // The stream writes the body into the cache file as it arrives, so the file holds only what
    // was received.
    auto stream = std::make_shared<AfileStream>(AfileDevice(file), http::kDownloadStreamBuffer);
    std::unique_ptr<http::HttpRequest> request = manager_->CreateRequest(stream);
    if (!request) {
        TOV_LOG_ERROR(SynchronizationService, "Download Manager refused the request.");
        return kRequestRefused;
    }
    request->SetUrl(url);
    _AddParameters(*request);
    // catalogueVersion_ is empty when no MD5 could be taken of the catalogue; the signature is
    // then asked for without a version.
    if (fetch == Fetch::kSignature && !catalogueVersion_.empty()) {
        request->AddParameter(kVersionParameter, catalogueVersion_);
    }
    // The signature is tiny; the catalogue may be large, but not without end.
    request->SetBodyLimit(fetch == Fetch::kCatalogue ? maxCatalogueBytes_
                                                     : SynchronizationSignature::kSignatureSize + 1);
    request->SetDeadline(deadline_);

    // fetch_ and requestId_ are set before Submit. The end can arrive on the manager's thread as
    // soon as the request is queued.
    fetch_ = fetch;
    requestId_.store(request->Id());
    if (fetch == Fetch::kCatalogue) {
        // The signature's request goes out from the end handler, under this same connection.
        if (attempt_ == 0) manager_->ConnectFinished(*this, &SynchronizationService::OnHttpEvent);
        // Reported before the request is queued: a fast answer must not overtake this step.
        if (attempt_ == 0) _Progress(25, kDownloading);
    }
    // A refusal gives an id below 1. The id and the connection are then taken back, so no stray
    // end is acted on.
    if (manager_->Submit(std::move(request)) < 1) {
        requestId_.store(kNoRequest);
        manager_->Disconnect(*this);
        return kRequestRefused;
    }
    return kOk;
}

void SynchronizationService::Cancel() {
    SetCancelled();
    // The id is read after the flag is set, so an end racing with this call sees cancelled_ and is
    // swallowed. With no request out, only the flag is set.
    const uint64_t id = requestId_.load();
    if (manager_ && id != kNoRequest) manager_->RemoveTask(id);
}

void SynchronizationService::OnHttpEvent(http::HttpEvent& event) {
    if (cancelled_.load()) {
        if (event.taskId == requestId_.load()) {
            manager_->Disconnect(*this);
            _DeleteAnswers();  // half a catalogue is of no use to anyone
        }
        return;  // the host has reported the cancellation
    }
    // compare_exchange claims the request: only the first end carrying its id gets past this
    // point. The id then stays kNoRequest until the next _Submit.
    uint64_t expected = event.taskId;
    if (expected == kNoRequest || !requestId_.compare_exchange_strong(expected, kNoRequest)) return;

    // With a key configured, a whole catalogue only leads on to the signature request. The MD5 of
    // the received file, empty if it cannot be hashed, becomes the version that request asks for.
    if (event.WholeSuccess() && fetch_ == Fetch::kCatalogue && publicKeySet_) {
        Md5 digest;
        catalogueVersion_ =
            Md5::OfFile(Astring(cacheFilePath_), digest) ? digest.HexDigest().c_str() : "";
        const int result = _Submit(SignatureUrl(baseUrl_), signaturePath_, Fetch::kSignature);
        if (result != kOk) {
            manager_->Disconnect(*this);
            OnSynchronizationDone(result);
        }
        return;
    }
    // A signature the server does not have is missing; one cut by the connection is not.
    const bool serverAnswered =
        (event.statusReceived && (event.code < 200 || event.code > 299)) ||
        event.code == http::HttpOutcome::kNotInFolder;
    const std::string fault = _FaultMessage(event);
    // For the signature, a whole answer or any non-2xx status (404 included) goes to
    // _CheckSignature, which treats a missing or wrongly sized file as no signature. A spoiled
    // transfer, or one broken without a status, falls through to the failure branches below.
    if (fetch_ == Fetch::kSignature && fault.empty() && (event.WholeSuccess() || serverAnswered)) {
        _CheckSignature();
        return;
    }
    manager_->Disconnect(*this);
    // A whole catalogue with no key configured is parsed at once.
    if (event.WholeSuccess()) {
        _ParseAndMerge();
        return;
    }
    // Every other end removes whatever was written of both answers, then picks its words in this
    // order: the server's spoiled transfer, the source's own fault, a broken connection, and last
    // the status number.
    _DeleteAnswers();
    if (!fault.empty()) {
        OnSynchronizationDone(kHttpFailed, fault);
    } else if (const std::string reason = SourceMessage(event.Outcome()); !reason.empty()) {
        OnSynchronizationDone(kHttpFailed, reason);
    } else if (!event.statusReceived || (event.code >= 200 && event.code <= 299)) {
        // No server answered, or the connection broke under the catalogue: whatever the
        // code's number, that is the connection's fault, not the server's.
        OnSynchronizationDone(kHttpFailed, kConnectionMessage);
    } else {
        // Example: a 404 answer gives "(Error code [6-404]). Please contact technical support.".
        OnSynchronizationDone(kHttpFailed, HttpErrorMessage(event.code));
    }
}

std::string SynchronizationService::_FaultMessage(const http::HttpEvent& event) const {
    using Fault = http::HttpOutcome::Fault;
    switch (event.fault) {
        case Fault::kNone: return {};
        case Fault::kTooLarge:
            // The limit is shown in whole MiB: maxCatalogueBytes_ >> 20 gives back the configured
            // number, for example 1 for MaxCatalogueMiB=1.
            return quorvalib::localization::FillIn(
                MessageText("SYNC_TOO_LARGE", "The server's answer is larger than %1 MiB, the "
                                              "most a catalogue may hold; it was not used."),
                {std::to_string(maxCatalogueBytes_ >> 20)});
        case Fault::kStalled:
            return MessageText("SYNC_STALLED",
                               "The server stopped sending. Please try again later.");
        case Fault::kNotHttp:
            return MessageText("SYNC_NOT_HTTP", "The server's answer was not valid HTTP.");
        case Fault::kDeadline:
            return quorvalib::localization::FillIn(
                MessageText("SYNC_TIME_LIMIT", "The synchronization took longer than %1 "
                                               "seconds and was stopped."),
                {std::to_string(timeLimit_.count())});
        case Fault::kRedirectLoop:
            return MessageText("SYNC_REDIRECT_LOOP",
                               "The server sent too many redirections.");
    }
    // Reached only for a fault value outside the listed cases.
    return {};
}

std::string SynchronizationService::SourceMessage(const http::HttpOutcome& outcome) const {
    using quorvalib::localization::FillIn;
    using quorvalib::localization::Translated;
    // A proxy failure counts whether or not a status came; proxy authentication counts only once a
    // status was received. Every other end that carries a status is left to the caller's status
    // handling.
    if (outcome.code == http::HttpOutcome::kProxyFailed ||
        (outcome.statusReceived && outcome.code == http::HttpOutcome::kProxyAuthentication)) {
        return Translated(kProxyText, kProxyMessage);
    }
    if (outcome.statusReceived) return {};
    // Both remaining cases put baseUrl_ in place of %1.
    if (outcome.code == http::HttpOutcome::kNotInFolder) {
        return FillIn(Translated(kNoCatalogueText, kNoCatalogueMessage), {baseUrl_});
    }
    if (outcome.code == http::HttpOutcome::kNotWebAddress) {
        return FillIn(Translated(kNotWebText, kNotWebMessage), {baseUrl_});
    }
    return {};
}

void SynchronizationService::_DeleteAnswers() const {
    // The catalogue and its signature are both removed, whichever of them exists. A failed delete
    // is only logged.
    for (const std::string& path : {cacheFilePath_, signaturePath_}) {
        if (quorvalib::files::FileExists(path) && !quorvalib::files::DeleteFile(path)) {
            TOV_LOG_ERROR(SynchronizationService, "Failed to delete file '%s'.", path);
        }
    }
}

std::string SynchronizationService::HttpErrorMessage(int status) {
    // The "6-" prefix matches kHttpFailed, the code this message is reported with.
    return "(Error code [6-" + std::to_string(status) + "]). Please contact technical support.";
}

void SynchronizationService::_CheckSignature() {
    std::string signature;
    std::string catalogue;
    // A signature counts only at exactly kSignatureSize bytes. Reading up to one byte more lets a
    // longer file be told apart from one of the exact size.
    const bool haveSignature =
        ReadFile(signaturePath_, signature, SynchronizationSignature::kSignatureSize + 1) &&
        signature.size() == SynchronizationSignature::kSignatureSize;
    // The catalogue is read in full only once a signature of the right size is at hand.
    if (haveSignature && ReadWholeFile(cacheFilePath_, catalogue) &&
        SynchronizationSignature::Verify(publicKey_, catalogue, signature)) {
        manager_->Disconnect(*this);
        _ParseAndMerge();
        return;
    }
    // A signature that does not fit may belong to a catalogue rebuilt between the two
    // requests: both are fetched once more. A missing one is not asked for again.
    if (haveSignature && !publicKey_.empty() && attempt_ == 0 && !cancelled_.load()) {
        // The retry happens at most once per run (attempt_ goes from 0 to 1). It never follows a
        // missing signature, an undecodable key or a cancelled run. It reuses the existing
        // connection, so _Submit neither connects again nor reposts the 25 step.
        TOV_LOG_WARNING(SynchronizationService,
                        "The catalogue's signature does not verify; fetching both again.");
        attempt_ = 1;
        const int result = _Submit(baseUrl_, cacheFilePath_, Fetch::kCatalogue);
        if (result == kOk) return;
        manager_->Disconnect(*this);
        OnSynchronizationDone(result);
        return;
    }
    // Reached for a missing or wrongly sized signature, an undecodable key, or a mismatch on the
    // second attempt.
    manager_->Disconnect(*this);
    TOV_LOG_ERROR(SynchronizationService, "The catalogue from '%s' is not signed by the publisher (%s).",
                  baseUrl_, haveSignature ? "the signature does not verify" : "no signature");
    OnSynchronizationDone(kNotSigned, NotSignedMessage());
}

void SynchronizationService::_ParseAndMerge() {
    _Progress(50, kParsing);
    PackageParser parser;
    // A catalogue that does not parse is deleted and reported with an empty message.
    if (!parser.Parse(cacheFilePath_)) {
        TOV_LOG_ERROR(SynchronizationService, "Failed to parse packages info '%s'.", cacheFilePath_);
        _DeleteAnswers();
        OnSynchronizationDone(kCatalogueUnreadable);
        return;
    }
    // An error text sent by the server ends the run with that text and kServerError; the file is
    // kept.
    if (!parser.GetErrorText().empty()) {
        OnSynchronizationDone(kServerError, parser.GetErrorText());
        return;
    }
    if (!parser.IsCatalogue()) {
        // A captive portal's login page is well-formed XML too: merged, it would empty the
        // list of everything offered.
        TOV_LOG_ERROR(SynchronizationService, "The answer from '%s' is not a catalogue (its root "
                      "element is '%s').", baseUrl_, parser.RootName());
        _DeleteAnswers();
        OnSynchronizationDone(kCatalogueUnreadable, NotCatalogueMessage());
        return;
    }
    if (!host_) {
        TOV_LOG_ERROR(SynchronizationService, "Updater service does not exists.");
        return;
    }
    _Progress(75, kMerging);
    // Any non-zero merge result is reported as kMergeFailed; the host's own value is not passed
    // on.
    if (host_->MergeCatalogue(parser.GetGroups(), parser.GetPackages()) != 0) {
        OnSynchronizationDone(kMergeFailed);
        return;
    }
    OnSynchronizationDone(kOk);
}

std::string SynchronizationService::NotCatalogueMessage() {
    return MessageText(kNotCatalogueText, kNotCatalogueMessage);
}

void SynchronizationService::OnSynchronizationDone(int code, const std::string& message) {
    // Without a host the end is only logged.
    if (!host_) {
        TOV_LOG_ERROR(SynchronizationService, "Updater service does not exists.");
        return;
    }
    host_->OnSynchronizationDone(code, message);
}

void SynchronizationService::_Progress(uint64_t done, const char* text) {
    if (host_) {
        // Each step is posted as `done` out of a total of 100.
        host_->PostProgress(std::make_unique<ProgressEvent>(ProgressEvent::kSynchronization, done, 0,
                                                            100, 0, Astring(text)));
    }
}

}  // namespace updaterlib
