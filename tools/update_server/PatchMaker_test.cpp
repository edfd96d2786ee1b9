// Patches made by PatchMaker and applied by the updater's PatchApplier, on generated map-like
// pairs with small segments so that several segments, moving windows and shifted content are
// exercised in a few MiB.

#include "tools/update_server/PatchMaker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>

#include "bench/common/MapLikePair.h"
#include "quorvalib/files/Md5.h"
#include "quorvalib/files/TestTempFolder.h"
#include "updaterlib/PatchApplier.h"
#include "updaterlib/PatchFormat.h"

namespace update_server {
namespace {

using updaterlib::FilePatchSource;
using updaterlib::PatchApplier;
using updaterlib::PatchOutcome;

// Exists is true for a file or a folder at the path.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Returns the raw digest bytes, the form PatchApplier takes for the expected result.
Md5::Digest DigestOf(const std::string& path) {
    Md5 md5;
    Md5::OfFile(Astring(path), md5);
    return md5.Bytes();
}

void FlipByte(const std::string& path, uint64_t offset) {
    std::string content = ReadFileContent(path);
    ASSERT_LT(offset, content.size());
    // XOR with 0x5a always changes the byte, whatever its value.
    content[offset] = static_cast<char>(content[offset] ^ 0x5a);
    WriteFileContent(path, content);
}

struct PairFixture : ::testing::Test {
    TestTempFolder folder;
    std::string oldPath = folder / "old.map";
    std::string newPath = folder / "new.map";
    std::string patchPath = folder / "patch";
    std::string outPath = folder / "out.map";
    PatchOptions options;

    void SetUp() override {
        // Small segments split a 3 MiB pair into 12 segments; the window around each is 256 + 2 *
        // 128 = 512 KiB.
        options.segmentTarget = 256 << 10;  // 256 KiB segments, 128 KiB on either side
        options.segmentMargin = 128 << 10;
        // The lowest level keeps the tests fast; the checks here are about correctness, not size.
        options.level = 1;
    }

    void MakePair(uint64_t bytes) {
        ASSERT_TRUE(bench::MapLikePair::Write(oldPath, bytes, 1));
        ASSERT_TRUE(bench::MapLikePair::Write(newPath, bytes, 2));
    }

    // EXPECT, not ASSERT, so a failure is reported and the case goes on with whatever was written.
    MadePatch Make() {
        MadePatch made;
        std::string error;
        EXPECT_EQ(PatchMaker::Make(oldPath, newPath, patchPath, options, made, error),
                  PatchResult::kMade)
            << error;
        return made;
    }

    // An old file that cannot be opened is reported as kSourceReadError without calling the
    // applier.
    PatchOutcome Apply() {
        auto source = FilePatchSource::Open(oldPath);
        if (!source) return PatchOutcome::kSourceReadError;
        return PatchApplier::Apply(*source, patchPath, outPath, DigestOf(newPath));
    }
};

// Checks the returned size and digest against the file on disk, then rebuilds the new file from
// the patch.
TEST_F(PairFixture, RebuildsTheNewFileFromAPatchOfAFewPercent) {
    MakePair(3 << 20);
    const MadePatch made = Make();
    std::error_code ignored;
    EXPECT_EQ(made.size, std::filesystem::file_size(patchPath, ignored));
    Md5 md5;
    ASSERT_TRUE(Md5::OfFile(Astring(patchPath), md5));
    EXPECT_EQ(made.md5, md5.HexDigest().c_str());
    // Under a twentieth of the file, that is, less than 5 %.
    EXPECT_LT(made.size, std::filesystem::file_size(newPath) / 20);
    // The part file must be gone once the rename has happened.
    EXPECT_FALSE(Exists(patchPath + ".part"));

    int reports = 0;
    uint64_t last = 0;
    auto source = FilePatchSource::Open(oldPath);
    ASSERT_TRUE(source);
    EXPECT_EQ(PatchApplier::Apply(*source, patchPath, outPath, DigestOf(newPath),
                                  [&](uint64_t done, uint64_t total) {
                                      ++reports;
                                      EXPECT_GT(done, last);
                                      last = done;
                                      EXPECT_EQ(total, std::filesystem::file_size(newPath));
                                  }),
              PatchOutcome::kApplied);
    EXPECT_EQ(ReadFileContent(outPath), ReadFileContent(newPath));
    // 3 MiB over 256 KiB segments makes 12 segments, each reported once.
    EXPECT_GT(reports, 10);  // one per segment
}

TEST_F(PairFixture, EdgeSizesRoundTrip) {
    struct Case {
        const char* name;
        std::string oldContent;
        std::string newContent;
    };
    // 300 KiB, more than one 256 KiB segment; two blocks make 600 KiB, more than the 512 KiB
    // window.
    const std::string block(300 << 10, 'x');
    const Case cases[] = {
        {"both empty", "", ""},
        {"empty old", "", "fresh content"},
        {"empty new", "old content", ""},
        {"one byte", "a", "b"},
        {"new larger than a segment, old tiny", "seed", block + "tail"},
        {"old larger than its window, new tiny", block + block, "tiny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileContent(oldPath, c.oldContent);
        WriteFileContent(newPath, c.newContent);
        Make();
        EXPECT_EQ(Apply(), PatchOutcome::kApplied);
        EXPECT_EQ(ReadFileContent(outPath), c.newContent);
    }
}

// Every way a patch can meet the wrong input ends in an error and leaves no output behind, so
// the caller falls back to the whole file.
TEST_F(PairFixture, AnyMismatchIsAnErrorAndLeavesNoOutput) {
    MakePair(1 << 20);
    Make();
    const std::string oldContent = ReadFileContent(oldPath);
    const std::string patchContent = ReadFileContent(patchPath);
    // Offset of the first frame: the file header plus the first segment header.
    const uint64_t firstFrame = updaterlib::patch::kFileHeaderSize +
                                updaterlib::patch::kSegmentHeaderSize;
    struct Case {
        const char* name;
        std::function<void()> damage;
        PatchOutcome expected;
    };
    // Each case starts from the intact files and damages one thing, and each expected outcome says
    // which check in the applier should catch it.
    const Case cases[] = {
        {"installed file changed inside", [&] { FlipByte(oldPath, oldContent.size() / 2); },
         PatchOutcome::kDigestMismatch},
        {"installed file shorter",
         [&] { WriteFileContent(oldPath, oldContent.substr(0, oldContent.size() - 1)); },
         PatchOutcome::kSourceMismatch},
        {"patch cut short",
         [&] { WriteFileContent(patchPath, patchContent.substr(0, patchContent.size() - 3)); },
         PatchOutcome::kBadPatch},
        {"patch with a byte more", [&] { WriteFileContent(patchPath, patchContent + "x"); },
         PatchOutcome::kBadPatch},
        {"patch frame damaged", [&] { FlipByte(patchPath, firstFrame + 40); },
         PatchOutcome::kBadPatch},
        {"not a patch", [&] { WriteFileContent(patchPath, std::string(64, 'P')); },
         PatchOutcome::kBadPatch},
        {"patch missing", [&] { std::filesystem::remove(patchPath); }, PatchOutcome::kBadPatch},
        {"segment asks for a huge window",
         [&] {
             std::string hostile = patchContent;
             // The first segment's source length: 2^62 bytes.
             hostile[updaterlib::patch::kFileHeaderSize + 15] = 0x40;
             WriteFileContent(patchPath, hostile);
         },
         PatchOutcome::kBadPatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the inputs and plants a stale output, so the check below proves Apply removes
        // the output on failure.
        WriteFileContent(oldPath, oldContent);
        WriteFileContent(patchPath, patchContent);
        WriteFileContent(outPath, "left from before");
        c.damage();
        EXPECT_EQ(Apply(), c.expected);
        EXPECT_FALSE(Exists(outPath));
    }
    // A missing path or a folder cannot be opened as a source.
    EXPECT_FALSE(FilePatchSource::Open(folder / "missing.map"));
    EXPECT_FALSE(FilePatchSource::Open(folder.Path()));  // a folder is no source
}

TEST_F(PairFixture, APatchForAnotherSourceIsRefused) {
    MakePair(1 << 20);
    Make();
    // Another old file of the same size: the patch decodes, but not into the new file.
    WriteFileContent(oldPath, std::string(std::filesystem::file_size(oldPath), 'z'));
    // Only kApplied is ruled out; the test does not fix which error it is.
    EXPECT_NE(Apply(), PatchOutcome::kApplied);
    EXPECT_FALSE(Exists(outPath));
}

TEST_F(PairFixture, SpooledStreamIsASourceAndItsSpoolIsRemoved) {
    MakePair(1 << 20);
    Make();
    const std::string spool = folder / "spool";
    const std::string oldContent = ReadFileContent(oldPath);
    {
        size_t at = 0;
        auto source = FilePatchSource::Spool(
            [&](uint8_t* buffer, size_t capacity) -> int64_t {
                // At most 7000 bytes a call, so the spool fills over many reads; returning 0 marks
                // the end.
                const size_t n = std::min<size_t>({capacity, 7000, oldContent.size() - at});
                std::memcpy(buffer, oldContent.data() + at, n);
                at += n;
                return static_cast<int64_t>(n);
            },
            spool);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->Size(), oldContent.size());
        EXPECT_EQ(PatchApplier::Apply(*source, patchPath, outPath, DigestOf(newPath)),
                  PatchOutcome::kApplied);
        EXPECT_EQ(ReadFileContent(outPath), ReadFileContent(newPath));
    }
    // Once the source is destroyed, its spool file is gone.
    EXPECT_FALSE(Exists(spool));
    int calls = 0;
    // The reader fails on its third call, so Spool returns no source and removes the partial
    // spool.
    EXPECT_FALSE(FilePatchSource::Spool(
        [&](uint8_t*, size_t capacity) -> int64_t { return ++calls < 3 ? capacity : -1; }, spool));
    EXPECT_FALSE(Exists(spool));
}

TEST_F(PairFixture, StopsAtTheSizeLimitOnSegmentsTheApplierRefusesOrWhenCancelled) {
    MakePair(1 << 20);
    MadePatch made;
    std::string error;
    // 2000 bytes is far below a patch of this 1 MiB pair, so making stops early with kTooLarge and
    // leaves neither file.
    options.sizeLimit = 2000;
    EXPECT_EQ(PatchMaker::Make(oldPath, newPath, patchPath, options, made, error),
              PatchResult::kTooLarge);
    EXPECT_FALSE(Exists(patchPath));
    EXPECT_FALSE(Exists(patchPath + ".part"));

    options.sizeLimit = 0;
    // A zero target, a target one over the maximum, and a margin equal to the largest window are
    // each refused before any segment.
    for (const auto& [target, margin] : {std::pair<uint64_t, uint64_t>{0, 0},
                                         {updaterlib::patch::kMaxSegmentTarget + 1, 0},
                                         {1 << 20, updaterlib::patch::kMaxSourceWindow}}) {
        PatchOptions odd = options;
        odd.segmentTarget = target;
        odd.segmentMargin = margin;
        EXPECT_EQ(PatchMaker::Make(oldPath, newPath, patchPath, odd, made, error),
                  PatchResult::kFailed);
        EXPECT_FALSE(Exists(patchPath));
    }
    // The flag is set before the call, so making stops at the first segment check.
    std::atomic<bool> cancel{true};
    options.cancel = &cancel;
    EXPECT_EQ(PatchMaker::Make(oldPath, newPath, patchPath, options, made, error),
              PatchResult::kFailed);
    EXPECT_FALSE(Exists(patchPath + ".part"));
    options.cancel = nullptr;
    Make();
    // The same set flag passed to Apply cancels it, and no output is left.
    EXPECT_EQ(PatchApplier::Apply(*FilePatchSource::Open(oldPath), patchPath, outPath,
                                  DigestOf(newPath), {}, &cancel),
              PatchOutcome::kCancelled);
    EXPECT_FALSE(Exists(outPath));
}

}  // namespace
}  // namespace update_server
