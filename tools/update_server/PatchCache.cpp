/*
 * Attach and Make keep a folder of patches between versions of the same catalogue file, and the
 * files in that folder are the only state the two share. Attach groups packages by name, sorts
 * each group with VersionLess, and pairs each file of the newest version with the same path and
 * dstdir in up to previousVersions older versions. A pair whose info record names a patch that
 * exists and pays is listed on the file, and a pair with no info becomes a PatchJob. Make builds
 * one job with PatchMaker and writes its info record, so a later Attach lists it or skips it.
 */
#include "tools/update_server/PatchCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/debug/Log.h"
#include "tools/update_server/RepositoryLoader.h"

TOV_DEFINE_LOG_CHANNEL(PatchCache);

namespace update_server {
namespace fs = std::filesystem;

namespace {

// A patch is worth listing only when it is smaller than half the file.
bool WorthListing(uint64_t patchSize, uint64_t fileSize) { return patchSize * 2 < fileSize; }

// Gives "<new md5>/<old md5>", which serves as the name below the folder and below kUrlFolder, so
// equal digest pairs share one patch whatever package or path they come from.
std::string Relative(const PatchJob& job) { return job.newMd5 + "/" + job.oldMd5; }

bool WriteInfo(const fs::path& path, const std::string& text) {
    // The text goes to a ".part" file and is renamed into place, so Attach never reads a
    // half-written record.
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text << "\n";
        // A failed write returns false before the rename, so no info record appears for the pair.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    return !ec;
}

}  // namespace

PatchCache::PatchCache(std::string folder, PatchSettings settings)
    : folder_(std::move(folder)), settings_(settings) {}

// Walks both strings together; a pair of digit runs is compared as numbers, and any other
// character by its byte value. For "1.9" against "1.10": '1' and '.' match, then the runs "9" and
// "10" have lengths 1 and 2, so the result is true.
bool PatchCache::VersionLess(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i;
            size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string x = a.substr(i, ie - i);
            std::string y = b.substr(j, je - j);
            // An all-zero run has no non-zero digit, so find_first_not_of gives npos and the min
            // clamps it to the length; "00" and "0" both become empty and compare equal.
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            // With leading zeros gone, the longer run is the larger number; runs of equal length
            // compare digit by digit as strings, so "01.2" < "1.3" is settled at "2" < "3".
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One string ran out, or both did: the one with characters left is the later version, so "1.0"
    // < "1.0.1" and equal strings give false.
    return a.size() - i < b.size() - j;
}

std::vector<PatchJob> PatchCache::Attach(Catalogue& catalogue) const {
    std::vector<PatchJob> jobs;
    // With no older versions wanted it returns at once and leaves every file's patch list as it
    // was.
    if (settings_.previousVersions <= 0) return jobs;
    // The pointers into catalogue.packages stay valid only while that vector is not resized during
    // the call.
    std::map<std::string, std::vector<CataloguePackage*>> byName;
    for (CataloguePackage& package : catalogue.packages) byName[package.name].push_back(&package);
    for (auto& [name, versions] : byName) {
        std::sort(versions.begin(), versions.end(), [](const auto* a, const auto* b) {
            return VersionLess(a->version, b->version);
        });
        // After the ascending sort the last entry is the newest version, and only its files get
        // patches.
        CataloguePackage& newest = *versions.back();
        // Index of the oldest version to patch from. With 5 versions and previousVersions 2 it is
        // 5-1-2 = 2, so indices 3 and 2 are used; with 3 versions it is 0, so indices 1 and 0 are
        // used.
        const size_t first =
            versions.size() > static_cast<size_t>(settings_.previousVersions) + 1
                ? versions.size() - 1 - static_cast<size_t>(settings_.previousVersions)
                : 0;
        for (CatalogueFile& file : newest.files) {
            // Cleared first, so running Attach again does not stack patches on the file.
            file.patches.clear();
            // Counts down from the version just below the newest, so when two older versions share
            // a digest the nearer one is the one kept.
            for (size_t v = versions.size() - 1; v-- > first;) {
                for (const CatalogueFile& old : versions[v]->files) {
                    // An unchanged file gets a patch too: a few bytes instead of the file.
                    if (old.path != file.path || old.dstdir != file.dstdir ||
                        std::any_of(file.patches.begin(), file.patches.end(),
                                    [&](const CataloguePatch& p) { return p.sourceMd5 == old.md5; })) {
                        continue;
                    }
                    const PatchJob job{old.sourcePath, file.sourcePath, old.md5, file.md5, file.size};
                    const fs::path base = fs::path(folder_) / Relative(job);
                    std::ifstream info(base.string() + ".info");
                    std::string first;
                    // A missing or empty info record means the pair is not made yet; it is queued
                    // once, even when several files or packages yield the same digest pair.
                    if (!(info >> first)) {
                        if (std::none_of(jobs.begin(), jobs.end(), [&](const PatchJob& j) {
                                return Relative(j) == Relative(job);
                            })) {
                            jobs.push_back(job);
                        }
                        continue;
                    }
                    CataloguePatch patch;
                    // For "large" this parse fails, but the "large" test below skips the record
                    // anyway.
                    std::istringstream(first) >> patch.size;
                    info >> patch.md5;
                    const std::string path = base.string() + ".tovpatch";
                    struct stat written {};
                    // A record marked "large", one with a malformed digest, a patch file that is
                    // missing, not regular or of another size, or a patch too big for this file
                    // leads to a skip and no job, so the pair is not made again.
                    if (first == "large" || patch.md5.size() != 32 ||
                        ::stat(path.c_str(), &written) != 0 || !S_ISREG(written.st_mode) ||
                        static_cast<uint64_t>(written.st_size) != patch.size ||
                        !WorthListing(patch.size, file.size)) {
                        continue;
                    }
                    patch.sourceMd5 = old.md5;
                    patch.sourcePath = path;
                    patch.cacheFolder = folder_;
                    patch.stamp = RepositoryLoader::StampOf(written);
                    // The URL mirrors the folder layout, kUrlFolder + "/<new>/<old>.tovpatch", so
                    // serving the folder below /files/ reaches the patch.
                    patch.urlPath = std::string(kUrlFolder) + "/" + Relative(job) + ".tovpatch";
                    file.patches.push_back(std::move(patch));
                }
            }
        }
    }
    return jobs;
}

bool PatchCache::Make(const PatchJob& job, const std::function<void(uint64_t, uint64_t)>& progress,
                      const std::atomic<bool>* cancel) const {
    const fs::path base = fs::path(folder_) / Relative(job);
    std::error_code ec;
    // Errors are ignored here; a folder that cannot be made shows up as PatchMaker failing to
    // create its ".part" file.
    fs::create_directories(base.parent_path(), ec);
    PatchOptions options;
    options.level = settings_.level;
    // Making stops as soon as the patch could no longer be listed.
    options.sizeLimit = job.newSize / 2;
    options.progress = progress;
    options.cancel = cancel;
    MadePatch made;
    std::string error;
    const std::string patchPath = base.string() + ".tovpatch";
    switch (PatchMaker::Make(job.oldPath, job.newPath, patchPath, options, made, error)) {
        case PatchResult::kMade:
            // The limit stops making only once the size exceeds half. For newSize 1000 a patch of
            // exactly 500 bytes completes, yet 500*2 < 1000 is false, so it is removed and
            // recorded as "large".
            if (WorthListing(made.size, job.newSize)) {
                return WriteInfo(base.string() + ".info",
                                 std::to_string(made.size) + " " + made.md5);
            }
            fs::remove(patchPath, ec);
            return WriteInfo(base.string() + ".info", "large");
        case PatchResult::kTooLarge:
            // A "large" record makes Attach skip the pair from then on instead of queuing it
            // again.
            return WriteInfo(base.string() + ".info", "large");
        case PatchResult::kFailed:
            // A failure writes no info record, so the next Attach returns the pair as a job again.
            break;
    }
    TOV_LOG_ERROR(PatchCache, "No patch from %s to %s: %s", job.oldPath, job.newPath, error);
    return false;
}

}  // namespace update_server
