// tovctl bundle --out DIR NAME...: what a computer without a network needs to install these
// packages later, in the layout of a folder source (FolderSource): the catalogue and its
// signature as the server signed them, and the package files under files/.

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "quorvalib/files/Aini.h"
#include "quorvalib/files/Md5.h"
#include "quorvalib/files/ProgramSettings.h"
#include "tools/curl_http/FolderSource.h"
#include "tools/curl_http/HttpFactoryWizard.h"
#include "tools/curl_http/Transfer.h"
#include "tools/tovctl/PackageSelection.h"
#include "tools/tovctl/TemporaryFolder.h"
#include "tools/tovctl/Tovctl.h"
#include "updaterlib/PackageOutcomeText.h"
#include "updaterlib/SynchronizationService.h"
#include "updaterlib/SynchronizationSignature.h"
#include "updaterlib/TaskError.h"
#include "updaterlib/UpdaterService.h"

namespace tovctl {
namespace {

namespace fs = std::filesystem;
using quorvalib::network::http::HttpOutcome;
using updaterlib::SynchronizationService;
using updaterlib::TaskError;

// Fetch writes into its target path plus this suffix and renames only after a whole transfer, so
// an interrupted run never leaves a partial file under the final name.
constexpr char kPartSuffix[] = ".part";

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

// The reason in words of a transfer that did not bring the whole file.
std::string TransferReason(const HttpOutcome& outcome) {
    // Without a status, an address that is not a web address or a chain of too many redirects is
    // not treated as a server fault, so such outcomes skip the fault branch below.
    const bool sourceEnd = !outcome.statusReceived &&
                           (outcome.code == HttpOutcome::kNotWebAddress ||
                            outcome.code == HttpOutcome::kTooManyRedirects);
    // The order decides the kind: a fault (unless sourceEnd) gives kServerFault with the fault
    // number; otherwise a received status gives kHttp with that status, e.g. 500; otherwise
    // kNoAnswer with the outcome code.
    const TaskError error =
        outcome.fault != HttpOutcome::Fault::kNone && !sourceEnd
            ? TaskError::Make(TaskError::kServerFault, static_cast<uint32_t>(outcome.fault))
        : outcome.statusReceived
            ? TaskError::Make(TaskError::kHttp, static_cast<uint32_t>(outcome.code))
            : TaskError::Make(TaskError::kNoAnswer, static_cast<uint32_t>(outcome.code));
    // The reason is worded with a folder as the place concerned.
    return updaterlib::OutcomeReason(error, updaterlib::OutcomeTarget::kFolder);
}

// One transfer into `path` (written beside it and renamed): empty, or the reason it failed.
// `missing` is set when the source answered that it has no such thing. A body beyond
// `limit` (0: none) is not taken: a server cannot fill the bundle's disk.
std::string Fetch(const std::string& url, const kestrova_wizard::FolderSource::Parameters& parameters,
                  const kestrova_wizard::TransferOptions& options, const std::string& path,
                  uint64_t limit, bool* missing = nullptr) {
    const std::string part = path + kPartSuffix;
    HttpOutcome outcome;
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return "'" + part + "' cannot be written";
        // Never set, so nothing here cancels a transfer; Ctrl+C is only looked at between files by
        // _Bundle.
        const std::atomic<bool> cancelled{false};
        kestrova_wizard::TransferBounds bounds;
        bounds.bodyLimit = limit;
        outcome = kestrova_wizard::PerformTransfer(url, parameters, out, cancelled, {}, options,
                                                   bounds);
        // Closing flushes; if that write fails, an otherwise whole transfer is turned into
        // kNoAnswer, so a truncated file is never renamed into place.
        out.close();
        if (!out && outcome.WholeSuccess()) outcome = HttpOutcome::NoStatus(HttpOutcome::kNoAnswer);
    }
    std::error_code ec;
    // On any failure the partial file is removed; `missing` is true for an HTTP 404 or the folder
    // source's kNotInFolder, and false for every other failure.
    if (!outcome.WholeSuccess()) {
        fs::remove(part, ec);
        if (missing) {
            *missing = (outcome.statusReceived && outcome.code == 404) ||
                       outcome.code == HttpOutcome::kNotInFolder;
        }
        return TransferReason(outcome);
    }
    // The rename error is reported with the system's message; with no error the result is empty.
    fs::rename(part, path, ec);
    return ec ? "'" + path + "' cannot be written: " + ec.message() : std::string();
}

// The hex digests are compared case-insensitively; a file that cannot be read, such as one that
// does not exist yet, counts as not matching.
bool SameDigest(const std::string& path, const std::string& md5) {
    Md5 digest;
    return Md5::OfFile(Astring(path), digest) &&
           strcasecmp(digest.HexDigest().c_str(), md5.c_str()) == 0;
}

}  // namespace

std::string Tovctl::_BundleFile(const std::string& out, const std::string& url,
                                const std::string& md5, uint64_t limit, const Aini* settings) {
    // The file's place inside the bundle comes from its address, in the layout a folder source
    // reads.
    const std::string relative = kestrova_wizard::FolderSource::RelativePath(url);
    if (relative.empty()) return "its address '" + url + "' has no place in a folder";
    const std::string path = (fs::path(out) / relative).string();
    // A file already there with the right digest is kept, so running bundle again into the same
    // folder downloads only what is missing or damaged.
    if (SameDigest(path, md5)) return {};  // written by an earlier bundle
    std::error_code ec;
    // The error is ignored here: a folder that cannot be made shows up as Fetch's "cannot be
    // written".
    fs::create_directories(fs::path(path).parent_path(), ec);
    // The run's own settings when --server gave some, else the program's settings.
    const kestrova_wizard::TransferOptions options = HttpFactoryWizard::ReadOptions(
        settings ? *settings : quorvalib::files::GetSettings());
    const std::string part = path + kPartSuffix;
    // Fetch itself writes "<path>.part~.part" and renames it to "<path>.part~", which is then
    // checked before it becomes `path`.
    std::string reason = Fetch(url, {}, options, part + "~", limit);
    if (reason.empty()) {
        // Checked before it takes its place: a damaged file never lies in a bundle.
        if (!SameDigest(part + "~", md5)) {
            reason = updaterlib::OutcomeReason(
                TaskError::Make(TaskError::kIncomplete, TaskError::kCodeCheck),
                updaterlib::OutcomeTarget::kFolder);
        } else {
            fs::rename(part + "~", path, ec);
            if (ec) reason = "'" + path + "' cannot be written: " + ec.message();
        }
    }
    // Runs on every path: after a failure it removes the rejected file; after a successful rename
    // the file is already gone and the error is ignored.
    fs::remove(part + "~", ec);
    return reason;
}

int Tovctl::_Bundle() {
    std::error_code ec;
    fs::create_directories(options_.out, ec);
    if (!fs::is_directory(options_.out, ec)) {
        std::fprintf(err_, "tovctl: bundle: the folder '%s' cannot be made\n", options_.out.c_str());
        return kExitFailed;
    }
    // Canonical, so the comparison with the source's root and the printed paths use the resolved
    // absolute folder.
    const std::string out = fs::canonical(options_.out, ec).string();
    const std::unique_ptr<Aini> sourceSettings = _RunSettings(options_.serverUrl);
    const Aini& settings = sourceSettings ? *sourceSettings : quorvalib::files::GetSettings();
    std::string server = Trimmed(
        settings.ReadString(SynchronizationService::kSection, SynchronizationService::kPackagesUrlKey)
            .str());
    // An empty value, or one starting with ';', falls back to the default packages address.
    if (server.empty() || server.front() == ';') server = SynchronizationService::kDefaultPackagesUrl;
    const kestrova_wizard::TransferOptions options = HttpFactoryWizard::ReadOptions(settings);
    // Writing into the very folder the source reads from would overwrite the catalogue and files
    // being read, so it is refused.
    if (options.folder && fs::equivalent(options.folder->Root(), out, ec)) {
        std::fprintf(err_, "tovctl: bundle: '%s' is the source itself\n", out.c_str());
        return kExitFailed;
    }

    // The catalogue and its signature, byte for byte; the signature first, so that a
    // catalogue never lies beside another one's signature.
    _Print("Fetching the catalogue from %s\n", server.c_str());
    const kestrova_wizard::FolderSource::Parameters parameters = {
        {"platform", kPlatform}, {"installer_platform", kInstallerPlatform}, {"lang", kLanguageCode}};
    const std::string catalogue = (fs::path(out) / "catalogue").string();
    const std::string staged = catalogue + ".new";
    // The catalogue goes to "catalogue.new" first; the limit turns MiB into bytes with a shift,
    // e.g. 16 << 20 is 16,777,216.
    std::string reason = Fetch(server, parameters, options, staged,
                               SynchronizationService::kDefaultMaxCatalogueMiB << 20);
    if (!reason.empty()) {
        std::fprintf(err_, "tovctl: bundle: the catalogue could not be fetched: %s\n", reason.c_str());
        return kExitFailed;
    }
    bool unsigned_ = false;
    // The signature's body is capped at one byte more than its fixed size; `unsigned_` becomes
    // true when the source answered that it has no signature.
    reason = Fetch(SynchronizationService::SignatureUrl(server), parameters, options,
                   catalogue + ".sig", updaterlib::SynchronizationSignature::kSignatureSize + 1,
                   &unsigned_);
    // A missing signature is not a failure and the bundle goes unsigned; any other failure removes
    // the staged catalogue, leaving the earlier bundle's catalogue as it was.
    if (!reason.empty() && !unsigned_) {
        fs::remove(staged, ec);
        std::fprintf(err_, "tovctl: bundle: the catalogue's signature could not be fetched: %s\n",
                     reason.c_str());
        return kExitFailed;
    }
    // Removes a signature left by an earlier bundle so it does not lie beside an unsigned
    // catalogue.
    if (unsigned_) fs::remove(catalogue + ".sig", ec);
    fs::rename(staged, catalogue, ec);

    // The bundle's catalogue is read back as the other computer will read it: the signature
    // is checked there and here alike.
    sourceOverride_ = out;
    std::unique_ptr<TemporaryFolder> scratch;
    // Without a data folder given, the service works in a temporary folder, so synchronizing
    // against the bundle does not touch the user's own data.
    if (options_.dataFolder.empty()) {
        scratch = std::make_unique<TemporaryFolder>("tovctl-bundle");
        if (scratch->Path().empty()) {
            std::fprintf(err_, "tovctl: bundle: no temporary folder can be made\n");
            return kExitFailed;
        }
        dataFolder_ = scratch->Path();
    }
    // A lambda, so every return inside it still reaches _Stop below.
    const int result = [&] {
        if (!_Start()) return static_cast<int>(kExitFailed);
        const int synced = _Sync();
        if (synced != kExitOk) return synced;
        std::vector<PackageRow> rows;
        Selection selection;
        std::string error;
        // The rows come from the database just synchronized from the bundle; when reading fails,
        // `error` stays empty and the generic message is printed.
        if (!ReadPackageRows(*service_->Database(), rows) ||
            !SelectInstall(rows, options_.packages, selection, error)) {
            std::fprintf(err_, "tovctl: bundle: %s\n", error.empty() ? "the catalogue cannot be read" : error.c_str());
            return static_cast<int>(kExitFailed);
        }
        for (const std::string& note : selection.notes) _Print("  %s\n", note.c_str());
        std::string written;
        bool failed = false;
        for (const updaterlib::PackageOrder& order : selection.orders) {
            // Only install orders are bundled, and an order whose row is not found is skipped.
            if (order.operation != updaterlib::kOperationInstall) continue;
            const auto row = std::find_if(rows.begin(), rows.end(),
                                          [&order](const PackageRow& each) { return each.id == order.id; });
            if (row == rows.end()) continue;
            const std::string name = row->name + " " + row->version;
            _Print("Writing %s\n", name.c_str());
            std::string why;
            for (const PackageRow::File& file : row->files) {
                // Ctrl+C is checked between files only; a file already downloading runs to its end
                // first.
                if (_StopRequested()) return static_cast<int>(kExitInterrupted);
                // No file of a package is larger than the whole package.
                why = _BundleFile(out, file.sourcePath, file.md5,
                                  static_cast<uint64_t>(std::max<int64_t>(row->size, 0)),
                                  sourceSettings.get());
                // The first failing file ends this package, but the other packages are still
                // written.
                if (!why.empty()) break;
            }
            if (why.empty()) {
                written += (written.empty() ? "" : ", ") + name;
            } else {
                failed = true;
                std::fprintf(err_, "%s: %s\n", name.c_str(), why.c_str());
            }
        }
        _Print("Bundle in %s: %s\n", out.c_str(), written.empty() ? "no package" : written.c_str());
        _Print("Install from it with: tovctl --server %s sync, then install\n", out.c_str());
        // Any package that failed makes the whole run fail, even when others were written.
        return static_cast<int>(failed ? kExitFailed : kExitOk);
    }();
    _Stop();
    return result;
}

}  // namespace tovctl
