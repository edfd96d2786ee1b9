/*
 * PatchMaker::Make streams the new file in segments of segmentTarget bytes. For each segment it
 * loads a window of the old file, given by SourceWindow, into a PatchWindow, sets it as zstd's
 * reference prefix and compresses the segment into one frame. It writes a file header, then a
 * segment header and frame for each segment, into a ".part" file, adding each byte to an MD5 as it
 * is written. Every early exit goes through fail, which unlinks the part file. Success comes only
 * after fsync and a rename to the final name, with size and digest handed back in MadePatch.
 */
#include "tools/update_server/PatchMaker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/debug/Log.h"
#include "quorvalib/files/UniqueFd.h"
#include "quorvalib/files/Md5.h"
#include "updaterlib/PatchFileIo.h"
#include "updaterlib/PatchFormat.h"
#include "updaterlib/PatchWindow.h"

TOV_DEFINE_LOG_CHANNEL(PatchMaker);

namespace update_server {
namespace patch = updaterlib::patch;

namespace {

// Lets unique_ptr free the zstd context on every return path.
struct CctxDeleter {
    void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};

// Appends at `offset` and moves it on, adding the bytes to the patch's digest.
bool Append(int fd, uint64_t& offset, const uint8_t* data, size_t length, Md5& md5) {
    md5.Add(data, length);
    if (!patch::WriteAt(fd, offset, data, length)) return false;
    offset += length;
    return true;
}

// A file that fstat cannot read is taken as empty.
uint64_t FileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

PatchResult PatchMaker::Make(const std::string& oldPath, const std::string& newPath,
                             const std::string& patchPath, const PatchOptions& options,
                             MadePatch& made, std::string& error) {
    quorvalib::files::UniqueFd oldFd(::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC));
    quorvalib::files::UniqueFd newFd(::open(newPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (oldFd.Get() < 0 || newFd.Get() < 0) {
        error = "cannot open " + (oldFd.Get() < 0 ? oldPath : newPath) + ": " +
                std::strerror(errno);
        return PatchResult::kFailed;
    }
    const std::string partPath = patchPath + ".part";
    // O_TRUNC discards any ".part" file left by an earlier attempt.
    quorvalib::files::UniqueFd outFd(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (outFd.Get() < 0) {
        error = "cannot create " + partPath + ": " + std::strerror(errno);
        return PatchResult::kFailed;
    }
    // Any result other than kMade goes through here, so a partial patch never stays behind.
    const auto fail = [&](PatchResult result, std::string why) {
        ::unlink(partPath.c_str());
        error = std::move(why);
        return result;
    };

    patch::FileHeader header;
    header.sourceSize = FileSize(oldFd.Get());
    header.targetSize = FileSize(newFd.Get());
    // Rejects settings the applier would refuse: a zero target, which would also divide by zero
    // below, a target or margin over its maximum, or a window of target plus two margins wider
    // than the largest source window.
    if (options.segmentTarget == 0 || options.segmentTarget > patch::kMaxSegmentTarget ||
        options.segmentMargin > patch::kMaxSourceWindow ||
        options.segmentTarget + 2 * options.segmentMargin > patch::kMaxSourceWindow) {
        return fail(PatchResult::kFailed, "segment sizes beyond what the applier accepts");
    }
    // Rounds up: 3 MiB in 256 KiB segments gives 12, one extra byte gives 13, and an empty new
    // file gives 0, so the patch is the header alone.
    header.segmentCount = static_cast<uint32_t>(
        (header.targetSize + options.segmentTarget - 1) / options.segmentTarget);

    std::unique_ptr<ZSTD_CCtx, CctxDeleter> cctx(ZSTD_createCCtx());
    const auto set = [&](ZSTD_cParameter parameter, int value) {
        return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), parameter, value));
    };
    // Long-distance matching and the window log from the patch format are set together, so matches
    // can reach across the whole reference window.
    if (!cctx || !set(ZSTD_c_compressionLevel, options.level) ||
        !set(ZSTD_c_enableLongDistanceMatching, 1) || !set(ZSTD_c_windowLog, patch::kWindowLog) ||
        !set(ZSTD_c_contentSizeFlag, 1) || !set(ZSTD_c_checksumFlag, 0)) {
        return fail(PatchResult::kFailed, "zstd refused the parameters");
    }

    Md5 md5;
    const auto headerBytes = patch::Encode(header);
    uint64_t patchSize = 0;
    if (!Append(outFd.Get(), patchSize, headerBytes.data(), headerBytes.size(), md5)) {
        return fail(PatchResult::kFailed, std::string("cannot write: ") + std::strerror(errno));
    }
    patch::PatchWindow window([&](uint64_t offset, uint8_t* out, size_t length) {
        return patch::ReadAt(oldFd.Get(), offset, out, length);
    });
    // The target buffer needs only one segment; a new file smaller than a segment gets a buffer of
    // its own size.
    const uint64_t segmentCapacity = std::min(header.targetSize, options.segmentTarget);
    auto target = std::make_unique_for_overwrite<uint8_t[]>(segmentCapacity);
    const size_t frameCapacity = ZSTD_compressBound(segmentCapacity);
    auto frame = std::make_unique_for_overwrite<uint8_t[]>(frameCapacity);

    for (uint64_t done = 0; done < header.targetSize;) {
        if (options.cancel && options.cancel->load()) {
            return fail(PatchResult::kFailed, "cancelled");
        }
        patch::SegmentHeader segment;
        // Every segment is segmentTarget bytes except the last, which takes what remains.
        segment.targetLength = std::min(options.segmentTarget, header.targetSize - done);
        patch::SourceWindow(header.sourceSize, header.targetSize, done, segment.targetLength,
                            options.segmentMargin, segment.sourceOffset, segment.sourceLength);
        if (!window.Load(segment.sourceOffset, segment.sourceLength) ||
            !patch::ReadAt(newFd.Get(), done, target.get(), segment.targetLength)) {
            return fail(PatchResult::kFailed, "cannot read " + oldPath + " or " + newPath);
        }
        // A zstd reference prefix lasts for a single frame, so it is set again before each segment
        // is compressed.
        size_t result = ZSTD_CCtx_refPrefix(cctx.get(), window.Data(), window.Length());
        if (!ZSTD_isError(result)) {
            result = ZSTD_compress2(cctx.get(), frame.get(), frameCapacity, target.get(),
                                    segment.targetLength);
        }
        if (ZSTD_isError(result)) {
            return fail(PatchResult::kFailed, ZSTD_getErrorName(result));
        }
        segment.frameLength = result;
        const auto segmentBytes = patch::Encode(segment);
        if (!Append(outFd.Get(), patchSize, segmentBytes.data(), segmentBytes.size(), md5) ||
            !Append(outFd.Get(), patchSize, frame.get(), segment.frameLength, md5)) {
            return fail(PatchResult::kFailed, std::string("cannot write: ") + std::strerror(errno));
        }
        // The limit is checked after each whole segment, so the part file can pass it by up to one
        // segment's frame before it is removed.
        if (options.sizeLimit && patchSize > options.sizeLimit) {
            return fail(PatchResult::kTooLarge, "");
        }
        done += segment.targetLength;
        if (options.progress) options.progress(done, header.targetSize);
    }
    // fsync comes before the rename, so a patch under its final name has its data written out.
    if (::fsync(outFd.Get()) != 0 || ::rename(partPath.c_str(), patchPath.c_str()) != 0) {
        return fail(PatchResult::kFailed, std::string("cannot store: ") + std::strerror(errno));
    }
    // The digest covers exactly the bytes written to the patch, header included.
    md5.Finish();
    made.size = patchSize;
    made.md5 = md5.HexDigest().c_str();
    return PatchResult::kMade;
}

}  // namespace update_server
