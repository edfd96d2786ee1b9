/*
 * Tests HeldCopies against a CardTarget set up in a temporary folder. The fixture writes two map
 * files and records them as package 7, using their real MD5 digests. One test damages a file and
 * checks that Hold refuses, leaving the card and the working folder's "held" folder untouched. The
 * other test holds the package, shows that a different card's Settle leaves the copies alone, and
 * then settles with the old version either still recorded or not.
 */
#include "tools/install_target/HeldCopies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvalib/files/Md5.h"
#include "quorvalib/files/TestTempFolder.h"
#include "tools/install_target/CardTarget.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class HeldCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Write(card_ / "maps/cz.map", "old map");
        Write(card_ / "maps/cz.idx", "old index");
        package_.id = 7;
        package_.name = "map-cz";
        package_.version = "1.0";
        for (const char* name : {"cz.map", "cz.idx"}) {
            updaterlib::InstalledFile file;
            file.targetDir = "maps";
            file.filePath = name;
            // The digest is taken from the bytes just written, so the record matches the card
            // until a test rewrites a file.
            file.md5 = Md5::Of(Read(card_ / (std::string("maps/") + name))).HexDigest().str();
            package_.files.push_back(file);
        }
    }
    // A "held" folder that exists but is empty counts as nothing held.
    bool HeldAny() const { return fs::exists(work_ / "held") && !fs::is_empty(work_ / "held"); }

    TestTempFolder card_;
    TestTempFolder work_;
    CardTarget target_{card_.Path(), false};
    updaterlib::InstalledPackage package_;
};

TEST_F(HeldCopiesTest, AFileThatDiffersFromItsRecordIsNeverTakenOffTheCard) {
    // Rewritten after SetUp recorded the digest of "old index", so this file no longer matches its
    // record.
    Write(card_ / "maps/cz.idx", "damaged index");
    HeldCopies held(work_.Path(), target_);
    std::string reason;
    EXPECT_FALSE(held.Hold(package_, reason));
    // The reason must name the file whose digest differed.
    EXPECT_NE(reason.find("maps/cz.idx"), std::string::npos) << reason;
    EXPECT_EQ(Read(card_ / "maps/cz.map"), "old map");
    EXPECT_EQ(Read(card_ / "maps/cz.idx"), "damaged index");
    EXPECT_FALSE(HeldAny());
}

TEST_F(HeldCopiesTest, HeldFilesComeBackWhileTheOldVersionIsRecordedAndAreDroppedOtherwise) {
    // The recorded case runs first on purpose: its Settle writes both files back to the card,
    // which lets the second pass hold them again.
    for (const bool stillRecorded : {true, false}) {
        SCOPED_TRACE(stillRecorded ? "old version recorded" : "new version recorded");
        HeldCopies held(work_.Path(), target_);
        std::string reason;
        ASSERT_TRUE(held.Hold(package_, reason)) << reason;
        EXPECT_FALSE(fs::exists(card_ / "maps/cz.map"));
        EXPECT_FALSE(fs::exists(card_ / "maps/cz.idx"));
        EXPECT_TRUE(HeldAny());

        // Another card in the same reader has no id, or another one: nothing of this is its.
        TestTempFolder other;
        CardTarget otherTarget(other.Path(), false);
        // The other folder has no card id, so Settle puts nothing back and keeps the copies even
        // though package 7 is listed.
        EXPECT_EQ(HeldCopies(work_.Path(), otherTarget).Settle({{7, {}}}).putBack, 0);
        EXPECT_TRUE(HeldAny());

        InstalledFiles installed;
        // InstalledFiles maps a package id to its relative paths; leaving 7 out means the new
        // version is treated as recorded.
        if (stillRecorded) installed[7] = {"maps/cz.map", "maps/cz.idx"};
        const HeldCopies::Counts counts = HeldCopies(work_.Path(), target_).Settle(installed);
        EXPECT_EQ(counts.putBack, stillRecorded ? 2 : 0);
        // `dropped` counts held packages, not files, so it is 1 in both passes.
        EXPECT_EQ(counts.dropped, 1);
        EXPECT_EQ(counts.failed, 0);
        EXPECT_FALSE(HeldAny());
        if (stillRecorded) {
            EXPECT_EQ(Read(card_ / "maps/cz.map"), "old map");
            EXPECT_EQ(Read(card_ / "maps/cz.idx"), "old index");
        } else {
            EXPECT_FALSE(fs::exists(card_ / "maps/cz.map"));
        }
    }
}

}  // namespace
}  // namespace kestrova_wizard
