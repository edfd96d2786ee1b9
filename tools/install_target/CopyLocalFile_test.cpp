/*
 * Tests CopyLocalFile through a recorder that logs every progress call and can cancel after a set
 * number of them: chunking, the fallback between file systems, backslashes as separators, a copy
 * onto itself, read-only destinations, failures and cancellation.
 */
#include "tools/install_target/CopyLocalFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "quorvalib/files/TestTempFolder.h"
#include "quorvalib/platform/FileInfo.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

// The arguments of one progress call, as the recorder saw them.
struct Call {
    uint64_t chunk;
    uint64_t copied;
    uint64_t total;
};

// The call whose count reaches cancelAfter returns false: with cancelAfter 1 the first call
// pushes, size 1 < 1 fails and the copy is cancelled; SIZE_MAX never cancels.
struct Recorder {
    std::vector<Call> calls;
    size_t cancelAfter = SIZE_MAX;

    static bool Progress(uint64_t chunk, uint64_t copied, uint64_t total, uintptr_t context) {
        auto* self = reinterpret_cast<Recorder*>(context);
        self->calls.push_back({chunk, copied, total});
        return self->calls.size() < self->cancelAfter;
    }
};

// The recorder's address travels as the opaque context and is cast back in Progress.
uintptr_t Context(Recorder& recorder) { return reinterpret_cast<uintptr_t>(&recorder); }

// Each byte depends on its position, so a copy that drops or reorders bytes inside a chunk
// compares unequal.
std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    return bytes;
}

// 2 MiB + 5 bytes make three calls, 1 MiB, 1 MiB (copied 2 MiB) and 5, whether the kernel or the
// read/write loop copies, since both use kLocalCopyChunk.
TEST(CopyLocalFile, CopiesInChunksOfOneMebibyteWithProgress) {
    TestTempFolder folder;
    const std::string content = Bytes(2 * kLocalCopyChunk + 5);
    WriteFileContent(folder / "src.bin", content);
    Recorder recorder;
    ASSERT_TRUE(CopyLocalFile(Astring(folder / "src.bin"), Astring(folder / "dst.bin"),
                              &Recorder::Progress, Context(recorder)));
    EXPECT_EQ(ReadFileContent(folder / "dst.bin"), content);
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[0].chunk, kLocalCopyChunk);
    EXPECT_EQ(recorder.calls[1].copied, 2 * kLocalCopyChunk);
    EXPECT_EQ(recorder.calls[2].chunk, 5u);
    for (const Call& call : recorder.calls) EXPECT_EQ(call.total, content.size());
}

TEST(CopyLocalFile, AcrossFileSystems) {
    // Memory-backed /dev/shm and the temporary folder are usually two file systems, which the
    // kernel may refuse to copy between: the copy then goes through this process.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TestTempFolder folder;
    // The process id keeps parallel runs from sharing one source file.
    const std::string source = "/dev/shm/tov_copy_test_" + std::to_string(getpid());
    const std::string content = Bytes(kLocalCopyChunk + 3);
    WriteFileContent(source, content);
    Recorder recorder;
    const bool copied = CopyLocalFile(Astring(source), Astring(folder / "dst"),
                                      &Recorder::Progress, Context(recorder));
    // The source is removed before any assertion, so a failing one still leaves /dev/shm clean.
    fs::remove(source);
    ASSERT_TRUE(copied);
    EXPECT_EQ(ReadFileContent(folder / "dst"), content);
    ASSERT_FALSE(recorder.calls.empty());
    // Whichever path copied, the last call reports all 1 MiB + 3 bytes.
    EXPECT_EQ(recorder.calls.back().copied, content.size());
    for (const Call& call : recorder.calls) EXPECT_LE(call.chunk, kLocalCopyChunk);
}

TEST(CopyLocalFile, FoldersOnTheWayAndBackslashesAsSeparators) {
    TestTempFolder folder;
    WriteFileContent(folder / "src", "abc");
    // The backslashes become the folders a and b, made on the way.
    ASSERT_TRUE(CopyLocalFile(Astring(folder / "src"), Astring(folder / "a\\b\\c.dat")));
    EXPECT_EQ(ReadFileContent(folder / "a/b/c.dat"), "abc");
    WriteFileContent(folder / "src", "defg");
    // The existing copy is truncated and rewritten with the new content.
    ASSERT_TRUE(CopyLocalFile(Astring(folder / "src"), Astring(folder / "a/b/c.dat")));
    EXPECT_EQ(ReadFileContent(folder / "a/b/c.dat"), "defg");
    EXPECT_FALSE(fs::exists(folder / "a\\b\\c.dat"));
}

// "content" is 7 bytes, so the single call reports 7 for the chunk, the copied bytes and the
// total.
TEST(CopyLocalFile, OntoItselfReportsTheWholeFileOnceAndTouchesNothing) {
    TestTempFolder folder;
    WriteFileContent(folder / "same", "content");
    Recorder recorder;
    ASSERT_TRUE(CopyLocalFile(Astring(folder / "same"), Astring(folder / "same"),
                              &Recorder::Progress, Context(recorder)));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].chunk, 7u);
    EXPECT_EQ(recorder.calls[0].copied, 7u);
    EXPECT_EQ(recorder.calls[0].total, 7u);
    EXPECT_EQ(ReadFileContent(folder / "same"), "content");

    // The same file by another name is never truncated.
    fs::create_symlink(folder / "same", folder / "link");
    // stat follows the link to the same device and inode, so the source is not truncated.
    ASSERT_TRUE(CopyLocalFile(Astring(folder / "same"), Astring(folder / "link")));
    // ".\\same" differs as text but names the same inode.
    ASSERT_TRUE(CopyLocalFile(Astring(folder / "same"), Astring(folder / ".\\same")));
    EXPECT_EQ(ReadFileContent(folder / "same"), "content");

    Recorder refusing;
    // Even with nothing copied, a cancelling callback makes the copy fail.
    refusing.cancelAfter = 1;
    EXPECT_FALSE(CopyLocalFile(Astring(folder / "same"), Astring(folder / "same"),
                               &Recorder::Progress, Context(refusing)));
}

TEST(CopyLocalFile, ReadOnlyDestinationIsReplacedAndLeftWritable) {
    TestTempFolder folder;
    WriteFileContent(folder / "src", "new");
    WriteFileContent(folder / "dst", "old content");
    ASSERT_TRUE(quorvalib::platform::SetReadOnly(folder / "dst", true));
    // The destination is made writable before it is opened for truncation.
    ASSERT_TRUE(CopyLocalFile(Astring(folder / "src"), Astring(folder / "dst")));
    EXPECT_EQ(ReadFileContent(folder / "dst"), "new");
    EXPECT_FALSE(quorvalib::platform::GetFileAttributes(folder / "dst")->readOnly);
}

TEST(CopyLocalFile, FailuresAndCancellation) {
    TestTempFolder folder;
    // A missing source fails at the open, before any folder or destination is made.
    EXPECT_FALSE(CopyLocalFile(Astring(folder / "missing"), Astring(folder / "dst")));
    EXPECT_FALSE(fs::exists(folder / "dst"));

    WriteFileContent(folder / "src", Bytes(3 * kLocalCopyChunk));
    // A destination that is a folder cannot be written.
    fs::create_directory(folder / "dir");
    EXPECT_FALSE(CopyLocalFile(Astring(folder / "src"), Astring(folder / "dir")));
    // A source that is a folder cannot be read.
    EXPECT_FALSE(CopyLocalFile(Astring(folder / "dir"), Astring(folder / "x")));

    Recorder recorder;
    // Cancelled on the first of three 1 MiB chunks, so the destination holds exactly one chunk.
    recorder.cancelAfter = 1;
    EXPECT_FALSE(CopyLocalFile(Astring(folder / "src"), Astring(folder / "dst"),
                               &Recorder::Progress, Context(recorder)));
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(fs::file_size(folder / "dst"), kLocalCopyChunk);  // partial, as documented

    WriteFileContent(folder / "empty", "");
    Recorder none;
    // An empty source ends at the first copy attempt, so the callback is never called, yet an
    // empty destination is made.
    ASSERT_TRUE(CopyLocalFile(Astring(folder / "empty"), Astring(folder / "empty.copy"),
                              &Recorder::Progress, Context(none)));
    EXPECT_TRUE(none.calls.empty());
    EXPECT_EQ(fs::file_size(folder / "empty.copy"), 0u);
}

}  // namespace
}  // namespace kestrova_wizard
