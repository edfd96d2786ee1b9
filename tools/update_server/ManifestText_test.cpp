// Hostile text in manifests: the package that holds it is left out with a line naming the file
// and line, the others are served, and the catalogue stays well-formed XML.

#include <gtest/gtest.h>

#include "tools/update_server/CatalogueWriter.h"
#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/RepositoryLoader.h"
#include "tools/update_server/XmlCheck_test.h"

namespace update_server {
namespace {

using testing::RepositoryFixture;
using testing::WriteFile;
using testing::XmlProblem;

// Each case becomes its own package in folder hostile/<i>, with the case's value as its
// display-name; `kept` says whether that package must still appear in the catalogue.
TEST(ManifestText, HostileValuesSpoilOnlyTheirPackage) {
    const struct {
        const char* what;
        std::string value;
        bool kept;
    } cases[] = {
        {"Windows-1250", "\x8Aumava \xE8" "esk\xE1", false},
        {"encoded surrogate", "a\xED\xA0\x80z", false},
        {"U+FFFE", "a\xEF\xBF\xBEz", false},
        {"U+FFFF", "a\xEF\xBF\xBFz", false},
        {"overlong slash", "a\xC0\xAFz", false},
        {"overlong three bytes", "a\xE0\x80\xAFz", false},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80z", false},
        {"five-byte form", "a\xF8\x88\x80\x80\x80z", false},
        {"cut sequence", "abc\xC4", false},
        {"lone continuation", "a\x80z", false},
        {"escape character", "a\x1B[31mz", false},
        {"NUL", std::string("a\0z", 3), false},
        {"Czech", "\xC5\xA0umava \xC4\x8C" "esk\xC3\xA1", true},
        {"astral", "map \xF0\x9F\x97\xBA", true},
        {"markup", "</display-name><x a=\"&amp;'>", true},
    };
    RepositoryFixture repo;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string folder = "hostile/" + std::to_string(i);
        WriteFile(repo / (folder + "/package.ini"),
                  "[package]\nname = hostile-" + std::to_string(i) +
                      "\nversion = 1.0\ntype = map\ndisplay-name = " + cases[i].value +
                      "\n[file]\npath = h.map\n");
        // The listed file exists, so the display-name is the only thing that can get a package
        // left out.
        WriteFile(repo / (folder + "/h.map"), "data");
    }
    Catalogue catalogue;
    std::string error;
    // Load still succeeds when packages are refused; each refusal goes into catalogue.problems
    // instead of `error`.
    ASSERT_TRUE(RepositoryLoader::Load(repo.Root(), catalogue, error)) << error;
    const std::string document = CatalogueWriter::Write(catalogue, "http://127.0.0.1:1", "");
    // XmlProblem gives "" for a well-formed document; the whole document is printed on failure.
    EXPECT_EQ(XmlProblem(document), "") << document;
    // The fixture's own packages must survive beside the hostile ones.
    EXPECT_NE(document.find("name=\"navigator\""), std::string::npos);
    EXPECT_NE(document.find("name=\"map-cz\""), std::string::npos);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The quotes stop "hostile-1" from also matching "hostile-12" and the other two-digit
        // names.
        const std::string name = "\"hostile-" + std::to_string(i) + "\"";
        EXPECT_EQ(document.find(name) != std::string::npos, cases[i].kept);
        // The trailing slash in the folder keeps case 1 from matching "hostile/11/".
        const std::string where = "hostile/" + std::to_string(i) + "/package.ini: line 5";
        bool named = false;
        for (const std::string& problem : catalogue.problems) {
            named = named || problem.find(where) != std::string::npos;
        }
        // A problem names the file exactly when the package is left out, and never for a kept one.
        EXPECT_EQ(named, !cases[i].kept);
    }
}

TEST(ManifestText, HostileTextInTheRepositoryManifestIsRefusedNotServed) {
    RepositoryFixture repo;
    WriteFile(repo / "repository.ini", "[repository]\n[group maps]\ndisplay-name = M\xE1py\n");
    Catalogue catalogue;
    std::string error;
    EXPECT_FALSE(RepositoryLoader::Load(repo.Root(), catalogue, error));
    EXPECT_NE(error.find("repository.ini: line 3"), std::string::npos) << error;
}

TEST(ManifestText, AByteOrderMarkIsNotPartOfTheFirstLine) {
    RepositoryFixture repo;
    // The loader must drop the byte order mark, or the first line would not be read as the
    // [repository] section and platforms would stay empty.
    WriteFile(repo / "repository.ini", "\xEF\xBB\xBF[repository]\nplatforms = wince\n");
    Catalogue catalogue;
    std::string error;
    ASSERT_TRUE(RepositoryLoader::Load(repo.Root(), catalogue, error)) << error;
    EXPECT_EQ(catalogue.platforms, std::vector<std::string>{"wince"});
}

}  // namespace
}  // namespace update_server
