#pragma once

// The catalogue a repository offers, as built from its manifests.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace update_server {

// A patch that rebuilds a file from an older version of it (PatchCache).
struct CataloguePatch {
    std::string sourceMd5;   // the older file's digest
    std::string urlPath;     // below /files/, like a package file
    std::string sourcePath;  // absolute path on this machine
    std::string cacheFolder;  // the folder sourcePath lies below (the patch cache)
    std::string stamp;        // RepositoryLoader::StampOf when it was listed
    uint64_t size = 0;
    std::string md5;  // the patch file's own digest
};

struct CatalogueFile {
    std::string path;        // file name as installed on the target
    std::string dstdir;      // target folder, may be empty
    std::string urlPath;     // "/"-separated path below the repository root, served at /files/
    std::string sourcePath;  // absolute path on this machine
    uint64_t size = 0;
    std::string md5;  // 32 lower-case hexadecimal digits
    // Inode, size and change times when the digest was made: a rebuild reuses the digest of a
    // file whose stamp is the same instead of reading it again.
    std::string stamp;
    // The folder the file is opened below when it is not the repository's (a patch in the
    // cache); empty: sourcePath less urlPath.
    std::string servedBelow;
    std::vector<CataloguePatch> patches;  // listed in the catalogue, served like the file
};

struct CatalogueMap {
    std::string format;    // hexadecimal
    std::string provider;  // two-letter code
    std::string release;   // decimal
};

// Display names by language code; "" holds the name used when no language matches.
using DisplayNames = std::map<std::string, std::string>;

struct CataloguePackage {
    std::string name;
    std::string version;
    std::string type;  // type word of the catalogue
    DisplayNames displayNames;
    std::string description;
    std::vector<std::string> groups;
    bool required = false;
    bool recommended = false;
    std::string brand;
    std::string country;
    std::string trial;
    std::optional<CatalogueMap> map;
    std::vector<CatalogueFile> files;
    uint64_t size = 0;  // sum of the file sizes
    std::string manifest;  // the manifest's path below the repository root
};

struct CatalogueGroup {
    std::string name;
    std::string type;
    std::string parent;
    bool requiredOne = false;
    DisplayNames displayNames;
    std::string description;
};

struct Catalogue {
    Catalogue() = default;
    // The file index points into the packages: copies would dangle, moves keep the elements.
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;
    Catalogue(Catalogue&&) = default;
    Catalogue& operator=(Catalogue&&) = default;

    std::vector<std::string> platforms;  // empty: every platform is served
    std::vector<CatalogueGroup> groups;
    std::vector<CataloguePackage> packages;
    // Problems found while building; the packages concerned are left out.
    std::vector<std::string> problems;

    bool ServesPlatform(const std::string& platform) const;
    // The file served at /files/<urlPath>, or null: only files the manifests list are served.
    const CatalogueFile* FindFile(const std::string& urlPath) const;
    // Rebuilds the index FindFile uses and the language list; called once the packages are
    // complete.
    void IndexFiles();
    // The language codes the display names name ("cs", "de", ...), in order.
    const std::set<std::string>& Languages() const { return languages_; }
    // The repository language a request's `lang` picks, or "" for the default names: a Windows
    // language id ("1029"), a code ("cs") or a locale ("cs_CZ", "cs-CZ"); an exact code first,
    // then its language part.
    std::string LanguageFor(const std::string& lang) const;

private:
    std::map<std::string, const CatalogueFile*> filesByUrl_;
    std::deque<CatalogueFile> patchFiles_;  // the patches as files FindFile serves
    std::set<std::string> languages_;
};

// The locale a Windows language id stands for ("cs_CZ" for 1029), or "" when the language
// table does not know it.
std::string LocaleOfLanguageId(const std::string& digits);

// The name for a language code ("cs", "cs_CZ" and "cs-CZ" all find "cs"), else the default.
const std::string& PickDisplayName(const DisplayNames& names, const std::string& lang);

}  // namespace update_server
