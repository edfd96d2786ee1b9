/*
 * Checks CataloguePathProblem against a table of places: each refused place must yield words
 * containing the expected phrase and the path as written, and each usable place an empty string.
 * The expected phrases are the English texts, so the test depends on Translated returning that
 * wording. The table covers case and trailing dot or space spellings of the client's own top-level
 * names, temporary "~" names, device names with and without extensions, names FAT reduces to
 * nothing, and paths leaving the folder.
 */
#include "updaterlib/CataloguePath.h"

#include <gtest/gtest.h>

namespace updaterlib {
namespace {

// `problem` is matched as a substring, so only the distinctive part of each message needs listing.
struct PlaceCase {
    const char* dir;
    const char* path;
    const char* problem;  // a part of the words, or "" for a usable place
};

TEST(CataloguePath, TheClientsOwnNamesAndFatSpellingsAreRefusedWithTheirPath) {
    constexpr const char* kOwn = "the name of one of the installer's own files";
    constexpr const char* kReserved = "a name reserved by the card's file system";
    constexpr const char* kEmpty = "a name the card's file system cannot keep";
    constexpr const char* kOutside = "the path leaves the installation folder";
    // "Updates\\sub" is refused because the backslash splits off "updates" as the first part.
    // "maps/updates" is accepted because own names count only at the top. "com10" and "com0" pass
    // because only COM1 to COM9 are reserved.
    const PlaceCase cases[] = {
        {"", "packages", kOwn},
        {"", "PACKAGES", kOwn},
        {"", "Packages. ", kOwn},
        {"", "packages...", kOwn},
        {"", "packages-journal", kOwn},
        {"", "packages-WAL", kOwn},
        {"", "packages-shm", kOwn},
        {"", "package.dat", kOwn},
        {"", ".tovwizard.lock", kOwn},
        {"updates", "updates.xml", kOwn},
        {"", "updates/updates.xml", kOwn},
        {"UPDATES.", "x.map", kOwn},
        {"Updates\\sub", "x.map", kOwn},
        {"maps", "cz.map~", kOwn},
        {"maps", "cz.map.7.tov-new~", kOwn},
        {"maps", "CZ.MAP.7.TOV-OLD~", kOwn},
        {"", "packages.tov-new~", kOwn},
        {"maps", "CON", kReserved},
        {"maps", "con.map", kReserved},
        {"maps", "Aux.txt", kReserved},
        {"NUL", "x.map", kReserved},
        {"maps", "prn", kReserved},
        {"maps", "COM1", kReserved},
        {"maps", "com9.dat", kReserved},
        {"maps", "lpt1", kReserved},
        {"maps", "LPT9.x", kReserved},
        {"maps", "con .map", kReserved},
        {"maps", "...", kEmpty},
        {"maps", ".. ", kEmpty},
        {"maps/. /x", "a.map", kEmpty},
        {"..", "x", kOutside},
        {"/etc", "x", kOutside},
        {"maps", "../../x", kOutside},
        {"", "", kOutside},
        // Ordinary names that only look close.
        {"maps", "packages", ""},
        {"maps/updates", "x.map", ""},
        {"", "packages.map", ""},
        {"maps", "com10.map", ""},
        {"maps", "console.map", ""},
        {"maps", "com0", ""},
        {"", "cz.map", ""},
        {"maps", ".hidden", ""},
    };
    for (const PlaceCase& c : cases) {
        const std::string problem = CataloguePathProblem(c.dir, c.path);
        // On a failure the trace shows the place and the words actually returned.
        SCOPED_TRACE(std::string(c.dir) + " | " + c.path + " -> " + problem);
        if (*c.problem == '\0') {
            EXPECT_TRUE(problem.empty());
            continue;
        }
        EXPECT_NE(problem.find(c.problem), std::string::npos);
        // The words name the place as the catalogue wrote it.
        EXPECT_NE(problem.find(c.path), std::string::npos);
    }
}

}  // namespace
}  // namespace updaterlib
