/*
 * Writes and reads whole files, and builds a repository in a temporary folder. It holds a
 * repository.ini with two map groups, a mandatory application package with two files, and a
 * Czechia map in version 1.0. Tests add more map versions or countries through AddMap and
 * AddCountryMap.
 */
#pragma once

// Test helper: a small repository in a temporary folder.

#include <filesystem>
#include <fstream>
#include <string>

#include "quorvalib/files/TestTempFolder.h"

namespace update_server::testing {

inline void WriteFile(const std::string& path, const std::string& content) {
    // Missing parent folders are created first; the file is then replaced and written byte for
    // byte.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Two groups (maps > europe), an application (mandatory, two files) and a map in version 1.0.
class RepositoryFixture {
public:
    RepositoryFixture() {
        WriteFile(root_ / "repository.ini",
                  "[repository]\nplatforms = wince linux\n"
                  "[group maps]\ntype = map\ndisplay-name = Maps\ndisplay-name.cs = Mapy\n"
                  "[group europe]\ntype = map\nparent = maps\nrequired = one\n"
                  "description = Maps of Europe\ndisplay-name = Europe\n");
        // The second file has dstdir config, and its source lies at data/defaults.cfg inside the
        // package folder rather than at its path.
        WriteFile(root_ / "app/1.0/package.ini",
                  "[package]\nname = navigator\nversion = 1.0\ntype = app\nrequired = true\n"
                  "display-name = Navigator\ndisplay-name.cs = Navigace\n"
                  "description = The navigation application & its data\n"
                  "[file]\npath = navigator.bin\n"
                  "[file]\npath = defaults.cfg\ndstdir = config\nsource = data/defaults.cfg\n");
        WriteFile(root_ / "app/1.0/navigator.bin", kAppBinary);
        WriteFile(root_ / "app/1.0/data/defaults.cfg", kAppConfig);
        AddMap("1.0", kMapV1);
    }

    void AddMap(const std::string& version, const std::string& content) {
        AddCountryMap("cz", "Czechia", version, content);
    }
    // "map-<code>" with one file, "maps/<code>.map".
    void AddCountryMap(const std::string& code, const std::string& country,
                       const std::string& version, const std::string& content) {
        // E.g. AddMap("2.0", ...) writes maps/cz/2.0/package.ini and maps/cz/2.0/cz.map.
        const std::string folder = root_ / ("maps/" + code + "/" + version);
        WriteFile(folder + "/package.ini",
                  "[package]\nname = map-" + code + "\nversion = " + version +
                      "\ntype = map\ngroups = europe\ndisplay-name = " + country +
                      "\nmap = 1A OS 2011\n[file]\npath = " + code + ".map\ndstdir = maps\n");
        WriteFile(folder + "/" + code + ".map", content);
    }

    const std::string& Root() const { return root_.Path(); }
    // Gives the path of `name` inside the root as a string, as WriteFile takes it.
    std::string operator/(const std::string& name) const { return root_ / name; }

    static constexpr const char* kAppBinary = "\x7f" "ELF navigator binary\n";
    static constexpr const char* kAppConfig = "volume=7\n";
    static constexpr const char* kMapV1 = "map of Czechia, first edition";

private:
    TestTempFolder root_;
};

}  // namespace update_server::testing
