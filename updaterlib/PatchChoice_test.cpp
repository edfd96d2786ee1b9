/*
 * Table test of ChoosePatch over one patch from another file and three from the installed file, of
 * 500, 300 and 200 bytes.
 */
#include "updaterlib/PatchChoice.h"

#include <gtest/gtest.h>

#include "updaterlib/Md5Text.h"

namespace updaterlib {
namespace {

std::vector<uint8_t> Digest(const char* text) {
    std::vector<uint8_t> bytes;
    Md5TextToBytes(text, bytes);
    return bytes;
}

// Every patch gets the same valid 16-byte result digest, so only source, size and URL vary between
// cases.
PackageFilePatch Patch(const char* from, uint64_t size, const char* url = "http://u/p") {
    PackageFilePatch patch;
    patch.source_md5 = Digest(from);
    patch.size = size;
    patch.url = url;
    patch.md5 = Digest("ffeeddccbbaa99887766554433221100");
    return patch;
}

TEST(PatchChoice, OnlyAPatchFromTheInstalledFileThatIsSmallerThanTheFile) {
    const char* installed = "000102030405060708090a0b0c0d0e0f";
    const char* other = "101112131415161718191a1b1c1d1e1f";
    // The 200-byte patch has no URL, so "b" at 300 bytes wins, which shows that a smaller but
    // unusable patch is skipped.
    const std::vector<PackageFilePatch> patches = {Patch(other, 10), Patch(installed, 500, "a"),
                                                   Patch(installed, 300, "b"),
                                                   Patch(installed, 200, "")};
    const struct {
        const char* name;
        std::vector<uint8_t> installedMd5;
        uint64_t wholeSize;
        const char* url;  // null: the whole file
    } cases[] = {
        {"smallest from the installed file", Digest(installed), 1000, "b"},
        {"whole size unknown", Digest(installed), 0, "b"},
        {"patches not smaller than the file", Digest(installed), 300, nullptr},
        {"another file installed", Digest("202122232425262728292a2b2c2d2e2f"), 1000, nullptr},
        {"no recorded digest", {}, 1000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PackageFilePatch* chosen = ChoosePatch(patches, c.installedMd5, c.wholeSize);
        if (!c.url) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(chosen->url, c.url);
        }
    }
    // An empty patch list gives null even with a valid installed digest.
    EXPECT_EQ(ChoosePatch({}, Digest(installed), 1000), nullptr);
}

}  // namespace
}  // namespace updaterlib
