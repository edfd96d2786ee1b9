/*
 * Tests FolderSource on temporary folders: how request URLs map to paths under files/, how
 * addresses become sources and which catalogue a language selects, and that a symbolic link cannot
 * lead a package request out of the folder. Touch writes a one-byte file, creating its parent
 * folders first.
 */
#include "tools/curl_http/FolderSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorvalib/files/TestTempFolder.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Only the URL's path counts, whatever its scheme or host, and only the first "/files/" is
// removed; dot names, empty names, NUL bytes and bad escapes, encoded or not, give an empty
// result.
TEST(FolderSourceTest, PackageFilesKeepTheExportLayoutWhateverTheBaseAddress) {
    const struct {
        const char* url;
        const char* relative;
    } cases[] = {
        {"http://maps.example/tov/files/maps/cz.map", "files/maps/cz.map"},
        {"https://cdn.example:8443/files/a%20b/c.map?x=1", "files/a b/c.map"},
        {"http://127.0.0.1:9/files/files/x", "files/files/x"},
        {"file:///etc/passwd", "files/etc/passwd"},  // read from the folder, never from /etc
        {"ftp://host/pub/x.map", "files/pub/x.map"},
        {"http://host/files/../../etc/passwd", ""},
        {"http://host/files/a/%2e%2e/%2e%2e/x", ""},
        {"http://host/files/a//b", ""},
        {"http://host/files/a%00b", ""},
        {"http://host/files/%zz", ""},
        {"http://host", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderSource::RelativePath(c.url), c.relative) << c.url;
    }
}

TEST(FolderSourceTest, AddressesAndTheCatalogueOfTheLanguage) {
    TestTempFolder folder;
    Touch(folder / "catalogue");
    Touch(folder / "catalogue.cs");

    EXPECT_FALSE(FolderSource::FromAddress("http://host/catalogue"));
    EXPECT_FALSE(FolderSource::FromAddress("relative/folder"));
    EXPECT_FALSE(FolderSource::FromAddress("file://otherhost/srv"));

    const auto byPath = FolderSource::FromAddress(folder.Path() + "/");
    ASSERT_TRUE(byPath);
    EXPECT_EQ(byPath->Root(), folder.Path());
    for (const char* language : {"1029", "cs", "cs_CZ", "cs-cz"}) {
        EXPECT_EQ(byPath->CataloguePath(language), folder / "catalogue.cs") << language;
    }
    // A language with no catalogue of its own and "../x", refused as a language, both fall back to
    // the plain catalogue.
    for (const char* language : {"1033", "en", "", "../x", "1031"}) {
        EXPECT_EQ(byPath->CataloguePath(language), folder / "catalogue") << language;
    }
    // The request for the address itself is the catalogue, its ".sig" the signature.
    const FolderSource::Parameters czech = {{"platform", "wince"}, {"lang", "1029"}};
    EXPECT_EQ(byPath->PathFor(byPath->Address(), czech), folder / "catalogue.cs");
    EXPECT_EQ(byPath->PathFor(byPath->Address() + ".sig", czech), folder / "catalogue.cs.sig");

    // A file:// address of a catalogue names that catalogue whatever the language.
    const auto byFile = FolderSource::FromAddress("file://" + folder.Path() + "/catalogue");
    ASSERT_TRUE(byFile);
    EXPECT_EQ(byFile->Root(), folder.Path());
    EXPECT_EQ(byFile->PathFor(byFile->Address(), czech), folder / "catalogue");
    EXPECT_EQ(byFile->PathFor("http://x/files/maps/cz.map", czech), folder / "files/maps/cz.map");
}

TEST(FolderSourceTest, ALinkInTheFolderDoesNotLeadOut) {
    TestTempFolder folder;
    TestTempFolder outside;
    Touch(outside / "secret");
    fs::create_directories(folder / "files");
    // files/out points at a folder outside, so the canonical path of files/out/secret lies outside
    // the root and PathFor gives an empty text.
    fs::create_directory_symlink(outside.Path(), folder / "files/out");
    const auto source = FolderSource::FromAddress(folder.Path());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->PathFor("http://x/files/out/secret", {}), "");
}

}  // namespace
}  // namespace kestrova_wizard
