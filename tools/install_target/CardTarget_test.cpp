// The card reader on its own: links, pipes and paths that leave the folder.

#include "tools/install_target/CardTarget.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quorvalib/files/Md5.h"
#include "quorvalib/files/TestTempFolder.h"
#include "updaterlib/PackageRecords.h"

namespace kestrova_wizard {
namespace {

using updaterlib::InstalledFile;
using ReadEnd = InstallTarget::ReadEnd;

// The parent folders are made first so that the stream can create the file; the stream is a
// temporary, so it is closed and flushed before the next statement reads the file.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Each case is asked twice, through DigestOf and through Presence, and both must end the same way.
TEST(CardTargetReading, ReadsOnlyRegularFilesInsideTheFolder) {
    TestTempFolder card;
    TestTempFolder outside;
    WriteFile(card / "maps/cz.map", "map bytes");
    // The file outside holds the very bytes of the card's map, so only the ReadEnd kind, not the
    // digest, shows whether a link was followed.
    WriteFile(outside / "secret", "map bytes");
    std::filesystem::create_symlink(outside / "secret", card / "maps/link.map");
    std::filesystem::create_directory_symlink(outside.Path(), card / "out");
    // A FIFO is neither a link nor a plain file, and opening one for reading could block.
    ASSERT_EQ(mkfifo((card / "maps/pipe.map").c_str(), 0600), 0);
    // With `create` false an existing folder is opened; the root is given with a trailing "/".
    CardTarget files(card.Path() + "/", false);
    auto file = [](const std::string& dir, const std::string& name) {
        InstalledFile installed;
        installed.targetDir = dir;
        installed.filePath = name;
        return installed;
    };
    using Digest = InstallTarget::Digest;
    // A relative path that climbs out with ".." or is absolute counts as unsafe, apart from a link
    // or a missing file.
    const struct {
        InstalledFile file;
        ReadEnd kind;
    } cases[] = {
        {file("maps", "cz.map"), ReadEnd::kDone},
        {file("", "maps\\cz.map"), ReadEnd::kDone},  // a card's folders may be "\" separated
        {file("maps", "link.map"), ReadEnd::kNotRegular},
        {file("out", "secret"), ReadEnd::kNotRegular},
        {file("maps", "pipe.map"), ReadEnd::kNotRegular},  // never blocks on opening
        {file("maps", "gone.map"), ReadEnd::kMissing},
        {file("nowhere", "gone.map"), ReadEnd::kMissing},
        {file("../" + std::filesystem::path(outside.Path()).filename().string(), "secret"),
         ReadEnd::kUnsafe},
        {file("", outside / "secret"), ReadEnd::kUnsafe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.Relative());
        // An empty progress callback reads the whole file without asking to stop.
        const Digest digest = files.DigestOf(c.file.Relative(), {});
        EXPECT_EQ(digest.end, c.kind);
        if (c.kind == ReadEnd::kDone) {
            EXPECT_EQ(digest.md5, Md5::Of("map bytes").HexDigest().str());
        }
        EXPECT_EQ(files.Presence(c.file.Relative()), c.kind);
    }
    // "map bytes" is 9 bytes long.
    EXPECT_EQ(files.Weight(file("maps", "cz.map").Relative()), 9u);
    // A reading stopped by the caller ends at once.
    EXPECT_EQ(files.DigestOf(file("maps", "cz.map").Relative(), [](uint64_t) { return false; }).end,
              ReadEnd::kCancelled);
}

}  // namespace
}  // namespace kestrova_wizard
