/*
 * Builds a Catalogue from a repository folder. Load reads the repository manifest for platforms
 * and groups, walks the tree for package manifests, and reads each one into a package with its
 * files. Faults in single packages go to catalogue.problems instead of failing the load. Each
 * file's source is resolved inside the canonical root, stamped from its stat data, and hashed with
 * MD5 unless the previous catalogue holds the same path and stamp. Signature renders the tree's
 * paths, types, sizes and times as text, so a change to any of them changes the text.
 */
#include "tools/update_server/RepositoryLoader.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>

#include "quorvalib/files/Md5.h"
#include "tools/update_server/ManifestReader.h"
#include "tools/update_server/TreeWalk.h"

namespace update_server {
namespace {

namespace fs = std::filesystem;

// Accepted package types; any other value, including an empty type, fails the package.
const std::set<std::string> kTypeWords = {"app",   "application", "skin", "map", "voice",
                                          "font",  "app-data",    "l10n", "l18n"};

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The appended space flushes the last word, and adjacent separators give no empty words, e.g.
    // "wince, linux" gives two words.
    for (char c : text + " ") {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

bool ParseFlag(const std::string& text, bool& value) {
    if (text == "true" || text == "yes" || text == "1") {
        value = true;
        return true;
    }
    // An empty value counts as false.
    if (text == "false" || text == "no" || text == "0" || text.empty()) {
        value = false;
        return true;
    }
    return false;
}

bool IsHex(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isxdigit(c) != 0;
    });
}

bool IsDecimal(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
}

std::string Where(const std::string& manifest, int line) {
    return manifest + ":" + std::to_string(line) + ": ";
}

// "display-name" and "display-name.<lang>" entries.
bool TakeDisplayName(const ManifestEntry& entry, DisplayNames& names) {
    static const std::string kKey = "display-name";
    if (entry.key == kKey) {
        names[""] = entry.value;
        return true;
    }
    // At least one character must follow "display-name.", e.g. display-name.cs is stored under
    // "cs"; the bare key is stored under "".
    if (entry.key.size() > kKey.size() + 1 && entry.key.compare(0, kKey.size(), kKey) == 0 &&
        entry.key[kKey.size()] == '.') {
        names[entry.key.substr(kKey.size() + 1)] = entry.value;
        return true;
    }
    return false;
}

// Inside the canonical root: the root itself followed by "/" and more.
bool IsBelow(const fs::path& path, const fs::path& root) {
    const std::string p = path.generic_string();
    const std::string r = root.generic_string();
    // The separator check keeps /repo-old from counting as below /repo, and the root itself is not
    // below itself.
    return p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

class PackageManifest {
public:
    PackageManifest(const fs::path& root, const fs::path& manifest, const Catalogue* previous)
        : root_(root), folder_(manifest.parent_path()),
          name_(fs::relative(manifest, root).generic_string()), previous_(previous) {}

    bool Read(CataloguePackage& package, std::string& error) {
        std::vector<ManifestSection> sections;
        // The manifest is opened by its root-relative name, the same name used in every message.
        if (!ManifestReader::ParseFile((root_ / name_).string(), sections, error)) return false;
        package.manifest = name_;
        bool seenPackage = false;
        for (const ManifestSection& section : sections) {
            // Only the first [package] section is read; a second one falls to the
            // unexpected-section error below.
            if (section.kind == "package" && !seenPackage) {
                seenPackage = true;
                if (!ReadPackage(section, package, error)) return false;
            } else if (section.kind == "file") {
                CatalogueFile file;
                if (!ReadFile(section, file, error)) return false;
                package.size += file.size;
                package.files.push_back(std::move(file));
            } else {
                error = Where(name_, section.line) + "unexpected section [" + section.kind + "]";
                return false;
            }
        }
        if (!seenPackage) {
            error = name_ + ": no [package] section";
            return false;
        }
        return true;
    }

private:
    bool ReadPackage(const ManifestSection& section, CataloguePackage& package,
                     std::string& error) {
        for (const ManifestEntry& entry : section.entries) {
            const std::string& v = entry.value;
            bool ok = true;
            // A repeated key overwrites the earlier value.
            if (entry.key == "name") package.name = v;
            else if (entry.key == "version") package.version = v;
            else if (entry.key == "type") package.type = v;
            else if (entry.key == "description") package.description = v;
            else if (entry.key == "groups") package.groups = Words(v);
            else if (entry.key == "required") ok = ParseFlag(v, package.required);
            else if (entry.key == "recommended") ok = ParseFlag(v, package.recommended);
            else if (entry.key == "brand") package.brand = v;
            else if (entry.key == "country") package.country = v;
            else if (entry.key == "trial") package.trial = v;
            else if (entry.key == "map") ok = ReadMap(v, package);
            else if (!TakeDisplayName(entry, package.displayNames)) {
                error = Where(name_, entry.line) + "unknown key '" + entry.key + "'";
                return false;
            }
            if (!ok) {
                error = Where(name_, entry.line) + "bad value '" + v + "' for '" + entry.key + "'";
                return false;
            }
        }
        // Checked after all entries, so the keys may come in any order.
        if (package.name.empty() || package.version.empty()) {
            error = Where(name_, section.line) + "a package needs a name and a version";
            return false;
        }
        if (kTypeWords.count(package.type) == 0) {
            error = Where(name_, section.line) + "unknown type '" + package.type + "'";
            return false;
        }
        return true;
    }

    static bool ReadMap(const std::string& text, CataloguePackage& package) {
        const std::vector<std::string> words = Words(text);
        // E.g. "1A OS 2011" passes: a hex word, a two-character word and a decimal word.
        if (words.size() != 3 || !IsHex(words[0]) || words[1].size() != 2 ||
            !IsDecimal(words[2])) {
            return false;
        }
        package.map = CatalogueMap{words[0], words[1], words[2]};
        return true;
    }

    bool ReadFile(const ManifestSection& section, CatalogueFile& file, std::string& error) {
        std::string source;
        for (const ManifestEntry& entry : section.entries) {
            if (entry.key == "path") file.path = entry.value;
            else if (entry.key == "dstdir") file.dstdir = entry.value;
            else if (entry.key == "source") source = entry.value;
            else {
                error = Where(name_, entry.line) + "unknown key '" + entry.key + "'";
                return false;
            }
        }
        // A dstdir of "." is stored as empty, which the check below accepts without testing.
        if (file.dstdir == ".") file.dstdir.clear();
        // Without source, the file is read from its path, relative to the manifest's folder.
        if (source.empty()) source = file.path;
        const std::string where = Where(name_, section.line);
        if (!RepositoryLoader::IsSafeRelativePath(file.path) ||
            (!file.dstdir.empty() && !RepositoryLoader::IsSafeRelativePath(file.dstdir))) {
            error = where + "path and dstdir must be relative, without '.' or '..' parts";
            return false;
        }
        if (!RepositoryLoader::IsSafeRelativePath(source)) {
            error = where + "source '" + source + "' must be relative to the manifest's folder";
            return false;
        }
        std::error_code ec;
        // canonical follows symbolic links, so a link pointing out of the repository fails
        // IsBelow, and a missing file fails through ec.
        const fs::path resolved = fs::canonical(folder_ / source, ec);
        if (ec || !IsBelow(resolved, root_)) {
            error = where + "source '" + source + "' is missing or outside the repository";
            return false;
        }
        if (!fs::is_regular_file(resolved, ec)) {
            error = where + "source '" + source + "' is not a regular file";
            return false;
        }
        file.sourcePath = resolved.string();
        // Relative to the root, not to the manifest's folder (e.g. app/1.0/data/defaults.cfg for
        // the fixture's config file), and the key for looking up the previous entry.
        file.urlPath = fs::relative(resolved, root_).generic_string();
        struct stat info {};
        // Run on the resolved path, so the size and stamp describe the target file itself.
        if (::stat(file.sourcePath.c_str(), &info) != 0) {
            error = where + "source '" + source + "' cannot be read";
            return false;
        }
        file.size = static_cast<uint64_t>(info.st_size);
        file.stamp = RepositoryLoader::StampOf(info);
        const CatalogueFile* known = previous_ ? previous_->FindFile(file.urlPath) : nullptr;
        // The MD5 is reused only for the same source file with the same stamp, so a change of
        // inode, size or either time rehashes it.
        if (known && known->sourcePath == file.sourcePath && known->stamp == file.stamp) {
            file.md5 = known->md5;
            return true;
        }
        Md5 md5;
        // A file that exists but cannot be opened fails here, as the access test expects for
        // sk.map.
        if (!Md5::OfFile(Astring(file.sourcePath), md5)) {
            error = where + "source '" + source + "' cannot be read";
            return false;
        }
        file.md5 = md5.HexDigest().c_str();
        return true;
    }

    const fs::path root_;
    const fs::path folder_;
    const std::string name_;
    const Catalogue* const previous_;
};

bool ReadRepositoryManifest(const fs::path& path, Catalogue& catalogue, std::string& error) {
    std::vector<ManifestSection> sections;
    if (!ManifestReader::ParseFile(path.string(), sections, error)) return false;
    // Messages name the manifest by this constant, not by its full path.
    const std::string name = RepositoryLoader::kRepositoryManifest;
    std::set<std::string> groupNames;
    for (const ManifestSection& section : sections) {
        if (section.kind == "repository") {
            for (const ManifestEntry& entry : section.entries) {
                if (entry.key != "platforms") {
                    error = Where(name, entry.line) + "unknown key '" + entry.key + "'";
                    return false;
                }
                // A repeated platforms key replaces the earlier list.
                catalogue.platforms = Words(entry.value);
            }
            continue;
        }
        // Any other section, or a [group] without a name, fails the whole load.
        if (section.kind != "group" || section.argument.empty()) {
            error = Where(name, section.line) + "expected [repository] or [group NAME]";
            return false;
        }
        CatalogueGroup group;
        group.name = section.argument;
        for (const ManifestEntry& entry : section.entries) {
            if (entry.key == "type") group.type = entry.value;
            else if (entry.key == "parent") group.parent = entry.value;
            else if (entry.key == "description") group.description = entry.value;
            else if (entry.key == "required" && (entry.value == "one" || entry.value == "none"))
                group.requiredOne = entry.value == "one";
            else if (!TakeDisplayName(entry, group.displayNames)) {
                error = Where(name, entry.line) + "unknown key or value '" + entry.key + "'";
                return false;
            }
        }
        if (!groupNames.insert(group.name).second) {
            error = Where(name, section.line) + "group '" + group.name + "' defined twice";
            return false;
        }
        catalogue.groups.push_back(std::move(group));
    }
    // Parents are checked after all groups are read, so a group may name a parent that is defined
    // after it.
    for (const CatalogueGroup& group : catalogue.groups) {
        if (!group.parent.empty() && groupNames.count(group.parent) == 0) {
            error = name + ": group '" + group.name + "' has an unknown parent '" + group.parent +
                    "'";
            return false;
        }
    }
    return true;
}

}  // namespace

// E.g. inode 12, size 5, mtime 100.5 and ctime 100.7 give "12:5:100.5:100.7"; ctime also changes
// on chmod, so that alone forces a rehash.
std::string RepositoryLoader::StampOf(const struct stat& info) {
    return std::to_string(info.st_ino) + ':' + std::to_string(info.st_size) + ':' +
           std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + ':' +
           std::to_string(info.st_ctim.tv_sec) + '.' + std::to_string(info.st_ctim.tv_nsec);
}

bool RepositoryLoader::IsSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find(':') != std::string::npos || path.find('\0') != std::string::npos) {
        return false;
    }
    std::istringstream parts(path);
    std::string part;
    // An empty part catches "a//b"; getline yields no empty part for a trailing slash, hence the
    // final check.
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return path.back() != '/';
}

bool RepositoryLoader::Load(const std::string& rootText, Catalogue& catalogue,
                            std::string& error, const Catalogue* previous) {
    // Reset first, so on failure the catalogue holds only what was read before the error.
    catalogue = Catalogue();
    std::error_code ec;
    // canonical fails for a missing folder, which gives the same message as a path that is not a
    // folder.
    const fs::path root = fs::canonical(rootText, ec);
    if (ec || !fs::is_directory(root, ec)) {
        error = "repository folder '" + rootText + "' does not exist";
        return false;
    }
    if (!ReadRepositoryManifest(root / kRepositoryManifest, catalogue, error)) return false;

    std::vector<fs::path> manifests;
    // A folder that cannot be listed is skipped: the rest of the repository is still offered.
    const bool listed = TreeWalk::Run(
        root,
        [&](const fs::directory_entry& entry) {
            std::error_code typeError;
            // Only regular files with the manifest name count; the error code keeps a failing type
            // check from throwing and just skips the entry.
            if (entry.path().filename() == kPackageManifest && entry.is_regular_file(typeError)) {
                manifests.push_back(entry.path());
            }
        },
        [&](const fs::path& folder, const std::error_code& problem) {
            catalogue.problems.push_back("folder '" + fs::relative(folder, root).generic_string() +
                                         "' cannot be read (" + problem.message() +
                                         "); skipped");
        });
    // A false result from the walk fails the load; folders passed to the second callback only add
    // problems.
    if (!listed) {
        error = "repository folder '" + rootText + "' cannot be listed";
        return false;
    }
    // Sorting makes the problem order and the kept duplicate independent of listing order.
    std::sort(manifests.begin(), manifests.end());

    std::set<std::string> groupNames;
    for (const CatalogueGroup& group : catalogue.groups) groupNames.insert(group.name);
    std::set<std::pair<std::string, std::string>> versions;
    for (const fs::path& manifest : manifests) {
        CataloguePackage package;
        std::string problem;
        if (!PackageManifest(root, manifest, previous).Read(package, problem)) {
            catalogue.problems.push_back(problem);
            continue;
        }
        // The first manifest in path order wins a duplicate name and version; later ones are left
        // out with a problem.
        if (!versions.insert({package.name, package.version}).second) {
            catalogue.problems.push_back(package.manifest + ": " + package.name + " " +
                                         package.version + " is listed twice; left out");
            continue;
        }
        for (const std::string& group : package.groups) {
            // An unknown group is reported, but the package keeps it.
            if (groupNames.count(group) == 0) {
                catalogue.problems.push_back(package.manifest + ": unknown group '" + group +
                                             "' (kept)");
            }
        }
        catalogue.packages.push_back(std::move(package));
    }
    // Run once the package list is final.
    catalogue.IndexFiles();
    return true;
}

// Per-entry errors are not reported: with an error code, file_size and last_write_time return
// fixed error values that still go into the line.
std::string RepositoryLoader::Signature(const std::string& rootText) {
    std::ostringstream signature;
    TreeWalk::Run(
        rootText,
        [&](const fs::directory_entry& entry) {
            std::error_code statError;
            const auto status = entry.symlink_status(statError);
            // symlink_status reports a link as a link, without following it.
            signature << entry.path().generic_string() << '|' << static_cast<int>(status.type());
            if (status.type() == fs::file_type::regular) {
                signature << '|' << entry.file_size(statError);
            }
            const auto time = entry.last_write_time(statError);
            signature << '|' << time.time_since_epoch().count() << '\n';
        },
        [&](const fs::path& folder, const std::error_code& ec) {
            // An unlistable folder adds a line with its error value, so the text changes when the
            // folder becomes listable again.
            signature << "unlistable:" << folder.generic_string() << ':' << ec.value() << '\n';
        });
    return signature.str();
}

}  // namespace update_server
