#include "tools/update_server/UpdateServer.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/debug/Log.h"
#include "tools/update_server/ByteRanges.h"
#include "tools/update_server/CatalogueWriter.h"
#include "tools/update_server/ListedFile.h"
#include "tools/update_server/RepositoryLoader.h"
#include "tools/update_server/RepositoryWatcher.h"
#include "tools/update_server/SigningKey.h"

TOV_DEFINE_LOG_CHANNEL(UpdateServer);

namespace update_server {
namespace {

constexpr char kReadyPath[] = "/.update-server-ready";
constexpr size_t kChunkSize = 64 * 1024;
// Documents kept per catalogue, at most one per language the repository names; beyond this
// many bytes they are built for each request instead.
constexpr size_t kKeptDocumentBytes = 256u << 20;
// The unsupported-platform text names the platform the client sent only when it is this plain.
constexpr size_t kMaxPlatformToken = 32;
constexpr char kXmlType[] = "text/xml; charset=utf-8";

bool IsPlainToken(const std::string& text) {
    return !text.empty() && text.size() <= kMaxPlatformToken &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '-' || c == '_';
           });
}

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
        if (watcher_->Changed()) stale_ = true;
        if (!stale_ && catalogue_) return catalogue_;
    }
    // One build at a time. While it runs, other requests get the last catalogue rather than
    // wait; only the first build is waited for.
    std::unique_lock build(buildLock_, std::try_to_lock);
    if (!build.owns_lock()) {
        {
            std::lock_guard guard(lock_);
            if (catalogue_) return catalogue_;
        }
        build.lock();
    }
    std::shared_ptr<const Catalogue> previous;
    {
        std::lock_guard guard(lock_);
        if (!stale_ && catalogue_) return catalogue_;  // built while this one waited
        stale_ = false;
        previous = catalogue_;
    }
    auto catalogue = std::make_shared<Catalogue>();
    std::string error;
    const bool loaded = RepositoryLoader::Load(repository_, *catalogue, error, previous.get());
    std::lock_guard guard(lock_);
    if (!loaded) {
        TOV_LOG_ERROR(UpdateServer, "Repository '%s' cannot be used: %s", repository_, error);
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
    documents_.clear();
    keptBytes_ = 0;
    return catalogue_;
}

bool UpdateServer::Start(const std::string& host, int port) {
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
    if (!CurrentCatalogue()) return false;

    server_ = std::make_unique<httplib::Server>();
    // The library's default adds SO_REUSEPORT, which lets a second server bind the same port
    // and take part of its requests; restarting on a port in TIME_WAIT only needs SO_REUSEADDR.
    server_->set_socket_options([](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The library slices bodies by the requested ranges without checking them against the
    // body's size; no route lets it: files answer ranges themselves, documents are whole.
    server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        const_cast<httplib::Request&>(request).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->Get(kReadyPath, [](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
    });
    const auto catalogue = [this](const httplib::Request& request, httplib::Response& response) {
        _AnswerCatalogue(request, response);
    };
    const auto signature = [this](const httplib::Request& request, httplib::Response& response) {
        _AnswerSignature(request, response);
    };
    for (const std::string path : {kCataloguePath, kCatalogueAltPath}) {
        server_->Get(path, catalogue);
        server_->Post(path, catalogue);
        server_->Get(path + kSignatureSuffix, signature);
        server_->Post(path + kSignatureSuffix, signature);
    }
    server_->Get("/files/.*", [this](const httplib::Request& request, httplib::Response& response) {
        _AnswerFile(request, response);
    });
    server_->set_logger([](const httplib::Request& request, const httplib::Response& response) {
        if (request.path == kReadyPath) return;
        const std::string length = response.get_header_value("Content-Length");
        TOV_LOG_INFO(UpdateServer, "%s %s %s -> %d (%s bytes)", request.remote_addr,
                     request.method, request.target, response.status,
                     length.empty() ? std::string("?") : length);
    });

    const int bound = port == 0 ? server_->bind_to_any_port(host)
                                : (server_->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        error_ = "cannot listen on " + host + ":" + std::to_string(port);
        TOV_LOG_ERROR(UpdateServer, "Cannot listen on %s:%d.", host, port);
        server_.reset();
        return false;
    }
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
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is lost before the accept loop runs; one answered request proves it runs.
    httplib::Client probe(host_, port_);
    if (!probe.Get(kReadyPath)) {
        error_ = "the server did not answer on " + BaseUrl();
        TOV_LOG_ERROR(UpdateServer, "The server did not answer on %s.", BaseUrl());
        server_->stop();
        thread_.join();
        server_.reset();
        return false;
    }
    TOV_LOG_INFO(UpdateServer, "Serving '%s' at %s/ (file addresses: %s/files/)", repository_,
                 BaseUrl(), publicUrl_);
    return true;
}

void UpdateServer::Stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
    server_.reset();
    TOV_LOG_INFO(UpdateServer, "Stopped serving '%s'.", repository_);
}

void UpdateServer::RequestStop() {
    if (server_) server_->stop();
}

std::string UpdateServer::_Sign(const std::string& body) const {
    return signingKey_ ? signingKey_->Sign(body) : std::string();
}

std::shared_ptr<const UpdateServer::Document> UpdateServer::_DocumentFor(
    const httplib::Request& request) {
    const auto catalogue = CurrentCatalogue();
    const std::string platform = request.get_param_value("platform");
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
    const std::string language = catalogue->LanguageFor(request.get_param_value("lang"));
    const std::string& key = language;
    {
        std::lock_guard guard(lock_);
        if (catalogue == catalogue_) {
            const auto found = documents_.find(key);
            if (found != documents_.end()) return found->second;
        }
    }
    // Built outside the lock: other languages and the files are answered meanwhile.
    auto document = std::make_shared<Document>();
    document->body = CatalogueWriter::Write(*catalogue, publicUrl_, language);
    document->signature = _Sign(document->body);
    std::lock_guard guard(lock_);
    if (catalogue != catalogue_) return document;  // rebuilt meanwhile: not kept
    const auto twin = documents_.find(key);
    // A twin built at the same time wins, so every answer of this key has the same bytes.
    if (twin != documents_.end()) return twin->second;
    if (keptBytes_ + document->body.size() > kKeptDocumentBytes) return document;
    keptBytes_ += document->body.size();
    return documents_.emplace(key, std::move(document)).first->second;
}

void UpdateServer::_AnswerCatalogue(const httplib::Request& request,
                                    httplib::Response& response) {
    const auto document = _DocumentFor(request);
    // The kept document is shared, not copied, however large it is.
    response.set_content_provider(
        document->body.size(), kXmlType,
        [document](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(document->body.data() + offset,
                              std::min(length, document->body.size() - offset));
        });
}

void UpdateServer::_AnswerSignature(const httplib::Request& request,
                                    httplib::Response& response) {
    if (!signingKey_) {
        response.status = 404;
        response.set_content("Not found\n", "text/plain");
        return;
    }
    const auto document = _DocumentFor(request);
    response.set_content(document->signature, "application/octet-stream");
}

void UpdateServer::_AnswerFile(const httplib::Request& request, httplib::Response& response) {
    const std::string urlPath = request.path.substr(std::char_traits<char>::length(kFilesPrefix));
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard guard(lock_);
        observer = observer_;
    }
    if (observer) observer(urlPath);

    const auto catalogue = CurrentCatalogue();
    const CatalogueFile* file = catalogue ? catalogue->FindFile(urlPath) : nullptr;
    auto fd = std::make_shared<device::UniqueFd>();
    uint64_t size = 0;
    const ListedFile::Outcome opened =
        file ? ListedFile::Open(*file, *fd, size) : ListedFile::Outcome::kMissing;
    if (opened == ListedFile::Outcome::kChanged) {
        // Its digest in the catalogue is no longer true; the rebuild will have the new one.
        TOV_LOG_WARNING(UpdateServer, "'%s' changed since the catalogue was built; not served.",
                        file->sourcePath);
        response.status = 503;
        response.set_header("Retry-After", "5");
        response.set_content("The file is being replaced; try again shortly.\n", "text/plain");
        return;
    }
    if (opened != ListedFile::Outcome::kOpened) {
        response.status = 404;
        response.set_content("Not found\n", "text/plain");
        return;
    }

    ByteRange range{0, size == 0 ? 0 : size - 1};
    switch (ByteRanges::Resolve(request.get_header_value("Range"), size, range)) {
        case RangeAnswer::kUnsatisfiable:
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        case RangeAnswer::kPart:
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.last) + "/" +
                                                     std::to_string(size));
            break;
        case RangeAnswer::kWhole:
            response.status = 200;
            break;
    }
    response.set_header("Accept-Ranges", "bytes");
    if (size == 0) {
        response.set_content("", "application/octet-stream");
        return;
    }
    const uint64_t length = range.last - range.first + 1;
    const uint64_t start = range.first;
    response.set_content_provider(
        length, "application/octet-stream",
        [fd, start](size_t offset, size_t wanted, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min(wanted, kChunkSize));
            const ssize_t got = ::pread(fd->Get(), buffer.data(), buffer.size(),
                                        static_cast<off_t>(start + offset));
            // A file that shrank under us ends the connection rather than sending garbage.
            if (got <= 0) return false;
            return sink.write(buffer.data(), static_cast<size_t>(got));
        });
}

}  // namespace update_server
