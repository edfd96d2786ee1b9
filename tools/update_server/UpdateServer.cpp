/*
 * Serves one repository over HTTP. _Route sends each request to the catalogue, its signature or a
 * listed file, and each of those asks CurrentCatalogue for a catalogue that is rebuilt lazily once
 * a change marked it stale and the quiet period passed. Catalogue documents are built per resolved
 * language, signed, and kept until the next rebuild, while their signatures outlive rebuilds in a
 * map bounded by age and count. lock_ guards shared state and buildLock_ serialises builds. Start
 * resets that state, builds the first catalogue, binds, fixes the public address and only then
 * serves; Stop joins the change thread before closing the service.
 */
#include "tools/update_server/UpdateServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/debug/Log.h"
#include "quorvalib/files/Md5.h"
#include "tools/update_server/ByteRanges.h"
#include "tools/update_server/CatalogueWriter.h"
#include "tools/update_server/ListedFile.h"
#include "tools/update_server/PatchWorker.h"
#include "tools/update_server/RepositoryLoader.h"
#include "tools/update_server/RepositoryWatcher.h"
#include "tools/update_server/SigningKey.h"

TOV_DEFINE_LOG_CHANNEL(UpdateServer);

namespace update_server {
namespace {

// Documents kept per catalogue, at most one per language the repository names; beyond this
// many bytes they are built for each request instead.
constexpr size_t kKeptDocumentBytes = 256u << 20;
// Signatures kept for versions answered earlier (64 bytes each).
constexpr size_t kKeptSignatures = 4096;
// The unsupported-platform text names the platform the client sent only when it is this plain.
constexpr size_t kMaxPlatformToken = 32;
constexpr char kXmlType[] = "text/xml; charset=utf-8";

// Accepts 1 to 32 ASCII letters, digits, dots, hyphens or underscores: "palmos" passes, "a'b"
// fails on the quote, and 61 letters fail on length; the unsigned char parameter keeps
// std::isalnum defined for bytes above 0x7f.
bool IsPlainToken(const std::string& text) {
    return !text.empty() && text.size() <= kMaxPlatformToken &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '-' || c == '_';
           });
}

// An empty host, the IPv4 and IPv6 any-addresses and "*" count as listening everywhere, which
// makes Start name a loopback host in file addresses instead.
bool IsWildcard(const std::string& host) {
    return host.empty() || host == "0.0.0.0" || host == "::" || host == "*";
}

}  // namespace

UpdateServer::UpdateServer(std::string repository) : repository_(std::move(repository)) {}

UpdateServer::~UpdateServer() { Stop(); }

void UpdateServer::SetPublicUrl(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    configuredUrl_ = std::move(url);
}

bool UpdateServer::IsValidPublicUrl(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const std::string name = url.substr(0, scheme);
    if (name != "http" && name != "https") return false;
    const std::string rest = url.substr(scheme + 3);
    if (rest.empty() || rest.front() == '/' || url.size() > 2000) return false;
    return std::all_of(url.begin(), url.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' &&
               c != '\'' && c != '?' && c != '#';
    });
}

std::string UpdateServer::BaseUrl() const {
    const bool v6 = host_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void UpdateServer::SetFileRequestObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard guard(lock_);
    observer_ = std::move(observer);
}

int UpdateServer::Builds() {
    std::lock_guard guard(lock_);
    return builds_;
}

std::shared_ptr<const Catalogue> UpdateServer::CurrentCatalogue() {
    {
        std::lock_guard guard(lock_);
        // Watching starts before the load: a change while loading shows at the next request.
        if (!watcher_) watcher_ = std::make_unique<RepositoryWatcher>(repository_);
        // Every request polls the watcher here, so with quiet_ at 0 and no change thread a change
        // is still seen at the next request.
        _NoteChanges();
        // Until the repository has been quiet a while, a copy may be in progress.
        if (catalogue_ && (!stale_ || std::chrono::steady_clock::now() - lastChange_ < quiet_)) {
            // With quiet_ at 0 the elapsed time is never below it, so any stale catalogue is
            // rebuilt; with 2000 ms and a change 500 ms ago, the old catalogue is still answered.
            return catalogue_;
        }
    }
    // One build at a time. While it runs, other requests get the last catalogue rather than
    // wait; only the first build is waited for.
    std::unique_lock build(buildLock_, std::try_to_lock);
    if (!build.owns_lock()) {
        {
            std::lock_guard guard(lock_);
            if (catalogue_) return catalogue_;
        }
        // lock_ was released before this wait: the builder takes lock_ during its build, so
        // waiting on buildLock_ while holding lock_ would deadlock.
        build.lock();
    }
    std::shared_ptr<const Catalogue> previous;
    {
        std::lock_guard guard(lock_);
        if (!stale_ && catalogue_) return catalogue_;  // built while this one waited
        // Cleared before loading, so a change reported during the load sets stale_ again and the
        // next request rebuilds.
        stale_ = false;
        previous = catalogue_;
    }
    auto catalogue = std::make_shared<Catalogue>();
    std::string error;
    // previous is null on the first build and otherwise the catalogue still in service.
    const bool loaded = RepositoryLoader::Load(repository_, *catalogue, error, previous.get());
    if (loaded && patchWorker_) {
        patchWorker_->Enqueue(patchWorker_->Cache().Attach(*catalogue));
        catalogue->IndexFiles();
    }
    std::lock_guard guard(lock_);
    if (!loaded) {
        TOV_LOG_ERROR(UpdateServer, "Repository '%s' cannot be used: %s", repository_, error);
        // Error() gets the reason only when no catalogue exists at all, the case in which Start
        // fails.
        if (!catalogue_) error_ = error;
        return catalogue_;  // the last good catalogue stays in service
    }
    for (const std::string& problem : catalogue->problems) {
        TOV_LOG_WARNING(UpdateServer, "Left out: %s", problem);
    }
    TOV_LOG_INFO(UpdateServer, "Catalogue of '%s' %s: %d packages, %d groups.", repository_,
                 catalogue_ ? "rebuilt" : "built", catalogue->packages.size(),
                 catalogue->groups.size());
    catalogue_ = std::move(catalogue);
    ++builds_;
    // Kept documents name the old catalogue's files, so they go; one still being sent lives on
    // through its reply's keeper. signatures_ is left as is, so a signature of an earlier document
    // can still be fetched.
    documents_.clear();
    keptBytes_ = 0;
    return catalogue_;
}

// Each reported change moves lastChange_ forward and so restarts the quiet period; a copy that
// keeps writing keeps the old catalogue in service.
void UpdateServer::_NoteChanges() {
    if (watcher_ && watcher_->Changed()) {
        stale_ = true;
        lastChange_ = std::chrono::steady_clock::now();
    }
}

// Runs on changeThread_ until wake_ becomes readable, noting watcher events as they arrive so
// lastChange_ records when the change happened rather than when the next request came.
void UpdateServer::_WatchChanges() {
    for (;;) {
        int fd = -1;
        {
            std::lock_guard guard(lock_);
            // Read again each round: the watcher is created by the first CurrentCatalogue call,
            // and until then only wake_ is polled.
            fd = watcher_ ? watcher_->Fd() : -1;
        }
        pollfd events[2] = {{wake_.Get(), POLLIN, 0}, {fd, POLLIN, 0}};
        // Without inotify the requests walk the tree; the timeout only picks up a descriptor
        // the watcher opened anew after an overflow.
        ::poll(events, fd >= 0 ? 2 : 1, 1000);
        // Any event on wake_, which only Stop writes, ends the thread.
        if (events[0].revents != 0) return;
        if (fd >= 0 && (events[1].revents & POLLIN)) {
            std::lock_guard guard(lock_);
            _NoteChanges();
        }
    }
}

void UpdateServer::SetPatchCache(const std::string& folder, const PatchSettings& settings) {
    // The callback only marks the catalogue stale under lock_; the rebuild that lists the patch
    // happens on a later request, subject to the quiet period.
    patchWorker_ = std::make_unique<PatchWorker>(PatchCache(folder, settings), [this] {
        std::lock_guard guard(lock_);
        stale_ = true;  // the next request lists the new patch
    });
}

bool UpdateServer::MakingPatches() { return patchWorker_ && patchWorker_->Busy(); }

bool UpdateServer::WaitForPatches(std::chrono::milliseconds bound) {
    // Without a patch worker there is nothing to wait for, so it reports idle at once.
    return !patchWorker_ || patchWorker_->WaitIdle(bound);
}

bool UpdateServer::Start(const std::string& host, int port) {
    // Stopping first lets Start run on a running server; the block below then drops the old
    // catalogue, watcher and kept documents and marks the state stale, so CurrentCatalogue builds
    // afresh.
    Stop();
    error_.clear();
    {
        std::lock_guard guard(lock_);
        catalogue_.reset();
        watcher_.reset();
        stale_ = true;
        documents_.clear();
        keptBytes_ = 0;
        builds_ = 0;
    }
    // A null catalogue means the first load failed, and Error() already holds the loader's reason.
    if (!CurrentCatalogue()) return false;

    http_ = std::make_unique<HttpService>();
    if (!http_->Listen(host, port, error_)) {
        http_.reset();
        return false;
    }
    // The port actually bound: with port 0 the service picks one, and BaseUrl and Port() report it
    // from port_.
    const int bound = http_->Port();
    host_ = host;
    port_ = bound;
    if (!configuredUrl_.empty()) {
        publicUrl_ = configuredUrl_;
    } else if (IsWildcard(host_)) {
        // Clients elsewhere cannot use a wildcard; the loopback address at least works here.
        host_ = host_.find(':') != std::string::npos ? "::1" : "127.0.0.1";
        publicUrl_ = BaseUrl();
        host_ = host;
        TOV_LOG_WARNING(UpdateServer,
                        "Listening on all interfaces without a public address: file addresses "
                        "name %s; give the address clients use with --base-url.",
                        publicUrl_);
    } else {
        publicUrl_ = BaseUrl();
    }
    // Served only now: every answer names the public address.
    if (!http_->Serve(limits_,
                      [this](const HttpRequest& request, HttpReply& reply) {
                          _Route(request, reply);
                      },
                      error_)) {
        http_.reset();
        return false;
    }
    // The change thread runs only with a quiet period; otherwise the requests poll the watcher
    // themselves.
    if (quiet_.count() > 0) {
        // The eventfd starts at zero, so _WatchChanges keeps polling until Stop writes to it.
        wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        changeThread_ = std::thread([this] { _WatchChanges(); });
    }
    TOV_LOG_INFO(UpdateServer, "Serving '%s' at %s/ (file addresses: %s/files/)", repository_,
                 BaseUrl(), publicUrl_);
    return true;
}

bool UpdateServer::Running() const { return http_ && http_->Running(); }

void UpdateServer::Stop() {
    if (changeThread_.joinable()) {
        const uint64_t one = 1;
        // Writing 1 makes the eventfd readable and ends _WatchChanges; wake_ is reset only after
        // the join, so the thread never polls a closed descriptor.
        if (::write(wake_.Get(), &one, sizeof one) != sizeof one) {
            TOV_LOG_ERROR(UpdateServer, "Cannot wake the change watch.");
        }
        changeThread_.join();
        wake_.Reset();
    }
    // Stop may run when nothing is serving, since the destructor and Start both call it.
    if (!http_) return;
    http_->Stop();
    http_.reset();
    TOV_LOG_INFO(UpdateServer, "Stopped serving '%s'.", repository_);
}

void UpdateServer::RequestStop() {
    if (http_) http_->RequestStop();
}

void UpdateServer::_Route(const HttpRequest& request, HttpReply& reply) {
    const std::string& path = request.path;
    const bool read = request.method == "GET" || request.method == "HEAD";
    // rfind from position 0 matches only a prefix at the start of the path.
    const bool files = path.rfind(kFilesPrefix, 0) == 0;
    bool document = false;
    bool signature = false;
    // Compares against both catalogue paths and their ".sig" forms: "/" and "/catalogue" answer
    // the document, "/.sig" and "/catalogue.sig" its signature.
    for (const std::string catalogue : {kCataloguePath, kCatalogueAltPath}) {
        document = document || path == catalogue;
        signature = signature || path == catalogue + kSignatureSuffix;
    }
    // Files allow only GET and HEAD; catalogue and signature paths also let POST through to the
    // same handlers, and any other method gets 405 with an Allow header listing what is accepted.
    if ((files && !read) || ((document || signature) && !read && request.method != "POST")) {
        reply.status = 405;
        reply.headers.emplace_back("Allow", files ? "GET, HEAD" : "GET, HEAD, POST");
        reply.text = "Method not allowed\n";
    } else if (files) {
        _AnswerFile(request, reply);
    } else if (document) {
        _AnswerCatalogue(request, reply);
    } else if (signature) {
        _AnswerSignature(request, reply);
    } else {
        reply.status = 404;
        reply.text = "Not found\n";
    }
}

// Empty without a key; _MakeDocument then records no signature.
std::string UpdateServer::_Sign(const std::string& body) const {
    return signingKey_ ? signingKey_->Sign(body) : std::string();
}

std::shared_ptr<UpdateServer::Document> UpdateServer::_MakeDocument(std::string body) {
    auto document = std::make_shared<Document>();
    document->body = std::move(body);
    // The version is the hex MD5 of the exact body, so identical bodies share one version and one
    // entry in signatures_.
    document->version = Md5::Of(document->body).HexDigest().c_str();
    document->signature = _Sign(document->body);
    // Unsigned documents are not recorded; without a key, signature paths answer 404 anyway.
    if (document->signature.empty()) return document;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(lock_);
    // Bounded by age and count: a client asking for many documents cannot grow the memory.
    while (!signatureOrder_.empty() &&
           (signatureOrder_.size() >= kKeptSignatures ||
            now - signatures_.at(signatureOrder_.front()).second > kSignatureKept)) {
        signatures_.erase(signatureOrder_.front());
        signatureOrder_.pop_front();
    }
    // insert_or_assign refreshes the time of a version already kept without queuing it twice; only
    // a new version joins signatureOrder_.
    if (signatures_.insert_or_assign(document->version, std::pair(document->signature, now)).second) {
        signatureOrder_.push_back(document->version);
    }
    return document;
}

std::shared_ptr<const UpdateServer::Document> UpdateServer::_DocumentFor(
    const HttpRequest& request) {
    const auto catalogue = CurrentCatalogue();
    const std::string platform = request.Param("platform");
    // A request that names no platform gets everything.
    if (!platform.empty() && !catalogue->ServesPlatform(platform)) {
        auto document = std::make_shared<Document>();
        // Only a plain name is repeated: the document is signed, its text must be the server's.
        document->body = CatalogueWriter::WriteError(
            kUnsupportedPlatform, "Unsupported platform",
            IsPlainToken(platform)
                ? "This update server has no packages for platform '" + platform + "'."
                : std::string("This update server has no packages for this platform."));
        document->signature = _Sign(document->body);
        return document;
    }
    // The requested language is mapped onto one the repository has, so documents_ holds one entry
    // per repository language however many tags clients send.
    const std::string language = catalogue->LanguageFor(request.Param("lang"));
    const std::string& key = language;
    {
        std::lock_guard guard(lock_);
        // A catalogue fetched before a rebuild no longer equals catalogue_, so its document is
        // neither looked up here nor stored below.
        if (catalogue == catalogue_) {
            const auto found = documents_.find(key);
            if (found != documents_.end()) return found->second;
        }
    }
    // Built outside the lock: other languages and the files are answered meanwhile.
    std::shared_ptr<const Document> document =
        _MakeDocument(CatalogueWriter::Write(*catalogue, publicUrl_, language));
    std::lock_guard guard(lock_);
    if (catalogue != catalogue_) return document;  // rebuilt meanwhile: not kept
    const auto twin = documents_.find(key);
    // A twin built at the same time wins, so every answer of this key has the same bytes.
    if (twin != documents_.end()) return twin->second;
    // Beyond the bound the document is answered but not kept: with 255.5 MiB kept, a 1 MiB body
    // exceeds the 256 MiB limit and is built and signed again for each request.
    if (keptBytes_ + document->body.size() > kKeptDocumentBytes) return document;
    keptBytes_ += document->body.size();
    return documents_.emplace(key, std::move(document)).first->second;
}

void UpdateServer::_AnswerCatalogue(const HttpRequest& request, HttpReply& reply) {
    const auto document = _DocumentFor(request);
    // Whole, whatever the Range header asks: the kept document is shared, not copied.
    reply.contentType = kXmlType;
    reply.headers.emplace_back("ETag", '"' + document->version + '"');
    // data points into the shared body and keeper holds the document, so the bytes stay valid
    // while they are sent even if a rebuild clears documents_.
    reply.data = document->body.data();
    reply.size = document->body.size();
    reply.keeper = document;
}

void UpdateServer::_AnswerSignature(const HttpRequest& request, HttpReply& reply) {
    if (!signingKey_) {
        reply.status = 404;
        reply.text = "Not found\n";
        return;
    }
    // The signature of exactly the document the client got, while it is kept; otherwise (an
    // old client, an expired version) the one of the current document.
    const std::string version = request.Param(kVersionParameter);
    if (!version.empty()) {
        std::lock_guard guard(lock_);
        const auto found = signatures_.find(version);
        if (found != signatures_.end()) {
            reply.contentType = "application/octet-stream";
            // Copied into reply.text, because the map entry may be evicted once lock_ is released.
            reply.text = found->second.first;
            return;
        }
    }
    // With no version or an unknown one, the signature follows the same platform and lang choice a
    // catalogue request with these parameters would make.
    const auto document = _DocumentFor(request);
    reply.contentType = "application/octet-stream";
    reply.data = document->signature.data();
    reply.size = document->signature.size();
    reply.keeper = document;
}

void UpdateServer::_AnswerFile(const HttpRequest& request, HttpReply& reply) {
    // The rest after the prefix is the lookup key: "/files/maps/cz/1.0/cz.map" gives
    // "maps/cz/1.0/cz.map".
    const std::string urlPath = request.path.substr(std::char_traits<char>::length(kFilesPrefix));
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard guard(lock_);
        // Copied under lock_ and called outside it, so the observer may call back into the server,
        // such as SetFileRequestObserver, without deadlocking.
        observer = observer_;
    }
    if (observer) observer(urlPath);

    const auto catalogue = CurrentCatalogue();
    // The catalogue is null only while no load has ever succeeded; the request then gets 404.
    const CatalogueFile* file = catalogue ? catalogue->FindFile(urlPath) : nullptr;
    uint64_t size = 0;
    const ListedFile::Outcome opened =
        file ? ListedFile::Open(*file, reply.file, size) : ListedFile::Outcome::kMissing;
    if (opened == ListedFile::Outcome::kChanged) {
        // Its digest in the catalogue is no longer true; the rebuild will have the new one.
        TOV_LOG_WARNING(UpdateServer, "'%s' changed since the catalogue was built; not served.",
                        file->sourcePath);
        reply.status = 503;
        reply.headers.emplace_back("Retry-After", "5");
        reply.text = "The file is being replaced; try again shortly.\n";
        return;
    }
    if (opened != ListedFile::Outcome::kOpened) {
        reply.status = 404;
        reply.text = "Not found\n";
        return;
    }

    // The default range is the whole file: 100 bytes give 0-99, and an empty file gives 0-0, which
    // is why the length is forced to 0 below.
    ByteRange range{0, size == 0 ? 0 : size - 1};
    switch (ByteRanges::Resolve(request.Header("Range"), size, range)) {
        case RangeAnswer::kUnsatisfiable:
            reply.status = 416;
            // A 416 carries no body, so the opened file is released.
            reply.file.Reset();
            reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return;
        case RangeAnswer::kPart:
            reply.status = 206;
            // For "bytes=10-19" of a 100-byte file this gives "Content-Range: bytes 10-19/100"
            // with status 206.
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) +
                                                            "-" + std::to_string(range.last) +
                                                            "/" + std::to_string(size));
            break;
        case RangeAnswer::kWhole:
            reply.status = 200;
            break;
    }
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    reply.contentType = "application/octet-stream";
    reply.offset = range.first;
    reply.length = size == 0 ? 0 : range.Length();
}

}  // namespace update_server
