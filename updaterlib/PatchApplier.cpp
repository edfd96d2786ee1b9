/*
 * Rebuilds a new file from the installed file and a segmented zstd patch. Apply removes any
 * earlier output, opens the patch, creates the output exclusively and hands both descriptors to an
 * Application, whose Run checks the header against the source's size. For each segment in turn,
 * Run reads and bounds-checks its header, reads its frame, loads the old file's window through the
 * PatchSource and decompresses the frame with that window as the reference prefix. It then writes
 * the result at the running offset and feeds it to MD5. The segments must add up to exactly the
 * target size and patch length, and the digest must match; every other outcome leaves no output
 * file.
 */
#include "updaterlib/PatchApplier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/debug/Log.h"
#include "quorvalib/files/UniqueFd.h"
#include "updaterlib/PatchFileIo.h"
#include "updaterlib/PatchFormat.h"
#include "updaterlib/PatchWindow.h"

TOV_DEFINE_LOG_CHANNEL(PatchApplier);

namespace updaterlib {
namespace {

// Lets a unique_ptr free the OpenSSL digest context on every return path of Run.
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Frees the zstd decompression context on every return path of Run, as above.
struct DctxDeleter {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// One application over descriptors that Apply owns and closes after Run returns; the source
// reference must outlive it.
class Application {
public:
    Application(PatchSource& source, int patchFd, uint64_t patchSize, int outFd)
        : source_(source), patchFd_(patchFd), patchSize_(patchSize), outFd_(outFd),
          window_([&source](uint64_t offset, uint8_t* out, size_t length) {
              return source.Read(offset, out, length);
          }) {}

    PatchOutcome Run(const Md5::Digest& expected, const PatchApplier::Progress& progress,
                     const std::atomic<bool>* cancel) {
        uint8_t headerBytes[patch::kFileHeaderSize];
        patch::FileHeader header;
        // The size test comes first, so a patch shorter than a header fails without any read.
        if (patchSize_ < patch::kFileHeaderSize ||
            !patch::ReadAt(patchFd_, 0, headerBytes, sizeof headerBytes) ||
            !patch::Decode(headerBytes, header)) {
            TOV_LOG_ERROR(PatchApplier, "The patch has no valid header.");
            return PatchOutcome::kBadPatch;
        }
        // A cheap first test that the installed file is the patch's source; other differences
        // surface later as a digest mismatch.
        if (header.sourceSize != source_.Size()) {
            TOV_LOG_WARNING(PatchApplier,
                            "The installed file has %u bytes, the patch was made from %u.",
                            source_.Size(), header.sourceSize);
            return PatchOutcome::kSourceMismatch;
        }
        std::unique_ptr<ZSTD_DCtx, DctxDeleter> dctx(ZSTD_createDCtx());
        // Caps zstd's window at 2^kWindowLog, so a frame that asks for more is an error instead of
        // a larger allocation.
        if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax,
                                                         patch::kWindowLog))) {
            return PatchOutcome::kOutputError;
        }
        // OpenSSL's MD5 is about three times quicker here than the portable one, and the digest
        // of the output bounds the speed of the whole application.
        std::unique_ptr<EVP_MD_CTX, DigestDeleter> md5(EVP_MD_CTX_new());
        if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) {
            return PatchOutcome::kOutputError;
        }
        // position is the next unread byte of the patch; written counts the new file's bytes so
        // far and is also the next write offset.
        uint64_t position = patch::kFileHeaderSize;
        uint64_t written = 0;
        // Both buffers only grow and are reused across segments; they stay uninitialised because
        // each use overwrites them first.
        std::unique_ptr<uint8_t[]> frame;
        uint64_t frameCapacity = 0;
        std::unique_ptr<uint8_t[]> output;
        uint64_t outputCapacity = 0;
        for (uint32_t index = 0; index < header.segmentCount; ++index) {
            // Cancellation is seen only between segments; a segment already started runs to its
            // end.
            if (cancel && cancel->load()) return PatchOutcome::kCancelled;
            uint8_t segmentBytes[patch::kSegmentHeaderSize];
            // Subtraction instead of addition cannot wrap, because every advance of position has
            // been checked against patchSize_.
            if (patchSize_ - position < patch::kSegmentHeaderSize ||
                !patch::ReadAt(patchFd_, position, segmentBytes, sizeof segmentBytes)) {
                return Bad("a segment header is missing");
            }
            position += patch::kSegmentHeaderSize;
            const patch::SegmentHeader segment = patch::DecodeSegment(segmentBytes);
            // Checked before anything is allocated or read: a hostile patch gets no large buffer.
            if (segment.targetLength == 0 || segment.targetLength > patch::kMaxSegmentTarget ||
                segment.targetLength > header.targetSize - written ||
                segment.sourceLength > patch::kMaxSourceWindow ||
                segment.sourceOffset > header.sourceSize ||
                segment.sourceLength > header.sourceSize - segment.sourceOffset ||
                segment.frameLength > patchSize_ - position ||
                segment.frameLength > ZSTD_compressBound(segment.targetLength)) {
                return Bad("a segment is out of bounds");
            }
            // For example, a 5 MiB frame followed by a 3 MiB frame reuses the 5 MiB buffer.
            if (segment.frameLength > frameCapacity) {
                frame = std::make_unique_for_overwrite<uint8_t[]>(segment.frameLength);
                frameCapacity = segment.frameLength;
            }
            if (!patch::ReadAt(patchFd_, position, frame.get(), segment.frameLength)) {
                return Bad("the patch is shorter than its segments");
            }
            position += segment.frameLength;
            if (!window_.Load(segment.sourceOffset, segment.sourceLength)) {
                return PatchOutcome::kSourceReadError;
            }
            if (segment.targetLength > outputCapacity) {
                output = std::make_unique_for_overwrite<uint8_t[]>(segment.targetLength);
                outputCapacity = segment.targetLength;
            }
            // zstd uses a referenced prefix for one decompression only, so it is set again for
            // each segment from the window just loaded.
            size_t result = ZSTD_DCtx_refPrefix(dctx.get(), window_.Data(), window_.Length());
            if (!ZSTD_isError(result)) {
                result = ZSTD_decompressDCtx(dctx.get(), output.get(), segment.targetLength,
                                             frame.get(), segment.frameLength);
            }
            // The output buffer holds exactly targetLength bytes, so a longer frame is already an
            // error; a shorter result is refused here.
            if (ZSTD_isError(result) || result != segment.targetLength) {
                return Bad(ZSTD_isError(result) ? ZSTD_getErrorName(result)
                                                : "a segment has the wrong length");
            }
            // Segments fill the freshly created file in order from offset 0, leaving no holes.
            if (!patch::WriteAt(outFd_, written, output.get(), segment.targetLength)) {
                TOV_LOG_ERROR(PatchApplier, "Cannot write the output: %s.", std::strerror(errno));
                return PatchOutcome::kOutputError;
            }
            // The digest is fed in write order, so it covers the file as it lies on disk.
            if (EVP_DigestUpdate(md5.get(), output.get(), segment.targetLength) != 1) {
                return PatchOutcome::kOutputError;
            }
            written += segment.targetLength;
            if (progress) progress(written, header.targetSize);
        }
        // This catches a header that ends the segments before targetSize is reached, and trailing
        // bytes after the last frame.
        if (written != header.targetSize || position != patchSize_) {
            return Bad("the segments do not make up the file");
        }
        Md5::Digest digest{};
        unsigned int digestLength = 0;
        if (EVP_DigestFinal_ex(md5.get(), digest.data(), &digestLength) != 1 ||
            digestLength != digest.size() || digest != expected) {
            TOV_LOG_WARNING(PatchApplier, "The patched file is not the one the catalogue names.");
            return PatchOutcome::kDigestMismatch;
        }
        return PatchOutcome::kApplied;
    }

private:
    // Every damaged-patch exit logs its reason and ends as kBadPatch.
    static PatchOutcome Bad(const char* why) {
        TOV_LOG_ERROR(PatchApplier, "The patch is damaged: %s.", why);
        return PatchOutcome::kBadPatch;
    }

    PatchSource& source_;
    int patchFd_;
    uint64_t patchSize_;
    int outFd_;
    patch::PatchWindow window_;
};

}  // namespace

// The trailing return covers values outside the listed enumerators.
const char* PatchOutcomeName(PatchOutcome outcome) {
    switch (outcome) {
        case PatchOutcome::kApplied: return "applied";
        case PatchOutcome::kSourceMismatch: return "installed file differs";
        case PatchOutcome::kSourceReadError: return "installed file unreadable";
        case PatchOutcome::kBadPatch: return "damaged patch";
        case PatchOutcome::kOutputError: return "output not written";
        case PatchOutcome::kDigestMismatch: return "digest mismatch";
        case PatchOutcome::kCancelled: return "cancelled";
    }
    return "unknown";
}

// The stale output is unlinked first so that O_EXCL can create it; if something still holds the
// path, the create fails rather than writing into an existing file.
PatchOutcome PatchApplier::Apply(PatchSource& source, const std::string& patchPath,
                                 const std::string& outputPath, const Md5::Digest& expected,
                                 const Progress& progress, const std::atomic<bool>* cancel) {
    ::unlink(outputPath.c_str());  // whatever an earlier attempt left is no result
    // The patch length is taken once, from fstat, and Run treats it as the end of the patch.
    quorvalib::files::UniqueFd patchFd{::open(patchPath.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (patchFd.Get() < 0 || ::fstat(patchFd.Get(), &st) != 0) {
        TOV_LOG_ERROR(PatchApplier, "Cannot open the patch '%s': %s.", patchPath,
                      std::strerror(errno));
        return PatchOutcome::kBadPatch;
    }
    quorvalib::files::UniqueFd outFd{::open(outputPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    if (outFd.Get() < 0) {
        TOV_LOG_ERROR(PatchApplier, "Cannot create '%s': %s.", outputPath, std::strerror(errno));
        return PatchOutcome::kOutputError;
    }
    Application application(source, patchFd.Get(), static_cast<uint64_t>(st.st_size), outFd.Get());
    const PatchOutcome outcome = application.Run(expected, progress, cancel);
    // Unlinking while the descriptors are still open is fine on POSIX; the UniqueFd objects close
    // them on return.
    if (outcome != PatchOutcome::kApplied) ::unlink(outputPath.c_str());
    return outcome;
}

}  // namespace updaterlib
