/*
 * Builds the lookup side of a catalogue once its packages are complete: IndexFiles maps every
 * served URL path, for both package files and their patches, to a CatalogueFile and collects the
 * language codes the display names use. FindFile and LanguageFor read only those indexes, so
 * IndexFiles must run again after groups or packages change. Patches are copied into a deque of
 * synthetic files, whose elements keep their addresses as it grows, so the index can point into
 * both it and the package file vectors.
 */
#include "tools/update_server/Catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "quorvalib/localization/LanguageTable.h"

namespace update_server {

bool Catalogue::ServesPlatform(const std::string& platform) const {
    return platforms.empty() ||
           std::find(platforms.begin(), platforms.end(), platform) != platforms.end();
}

const CatalogueFile* Catalogue::FindFile(const std::string& urlPath) const {
    const auto found = filesByUrl_.find(urlPath);
    return found == filesByUrl_.end() ? nullptr : found->second;
}

void Catalogue::IndexFiles() {
    // Clearing first makes a repeated call rebuild from scratch rather than keep pointers to
    // earlier contents.
    filesByUrl_.clear();
    patchFiles_.clear();
    languages_.clear();
    const auto addLanguages = [this](const DisplayNames& names) {
        for (const auto& [language, name] : names) {
            // The "" key is the default name, not a language, so it is left out of the list.
            if (!language.empty()) languages_.insert(language);
        }
    };
    for (const CatalogueGroup& group : groups) addLanguages(group.displayNames);
    for (const CataloguePackage& package : packages) {
        addLanguages(package.displayNames);
        for (const CatalogueFile& file : package.files) {
            // operator[] lets a later file with the same URL path replace an earlier one in the
            // index.
            filesByUrl_[file.urlPath] = &file;
            for (const CataloguePatch& patch : file.patches) {
                CatalogueFile& served = patchFiles_.emplace_back();
                served.urlPath = patch.urlPath;
                served.sourcePath = patch.sourcePath;
                served.servedBelow = patch.cacheFolder;
                served.stamp = patch.stamp;
                served.size = patch.size;
                served.md5 = patch.md5;
                // emplace does not overwrite, so a patch whose URL path is already indexed leaves
                // the earlier entry in place.
                filesByUrl_.emplace(patch.urlPath, &served);
            }
        }
    }
}

std::string LocaleOfLanguageId(const std::string& digits) {
    uint32_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Any non-digit, an empty string or a value too large for 32 bits gives "".
    if (error != std::errc() || end != digits.data() + digits.size()) return {};
    const quorvalib::localization::LanguageInfo* language =
        quorvalib::localization::FindLanguage(id);
    if (!language) return {};
    const std::string posix = language->posixName;
    // Everything from the first '.' is dropped, and a name without '.' is returned whole.
    return posix.substr(0, posix.find('.'));
}

std::string Catalogue::LanguageFor(const std::string& lang) const {
    // Empty or over-long input picks the default names.
    if (lang.empty() || lang.size() > 64) return {};
    // An all-digit value is treated as a Windows language id. An unknown id turns into "", so both
    // candidates below are skipped and the default names are picked.
    std::string wanted = std::all_of(lang.begin(), lang.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })
                             ? LocaleOfLanguageId(lang)
                             : lang;
    std::replace(wanted.begin(), wanted.end(), '-', '_');
    const auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
                   return std::tolower(x) == std::tolower(y);
               });
    };
    const std::string base = wanted.substr(0, wanted.find('_'));
    // The exact form is tried against every language before its language part: for "cs-CZ" the
    // candidates are "cs_CZ" and then "cs". Comparison ignores case and treats '-' and '_' alike,
    // but the code is returned as the repository spells it.
    for (const std::string& candidate : {wanted, base}) {
        if (candidate.empty()) continue;
        for (const std::string& language : languages_) {
            std::string normal = language;
            std::replace(normal.begin(), normal.end(), '-', '_');
            if (same(normal, candidate)) return language;
        }
    }
    return {};
}

// The result refers either into `names` or to a static empty string, so it lives only as long as
// `names`.
const std::string& PickDisplayName(const DisplayNames& names, const std::string& lang) {
    static const std::string kEmpty;
    if (!lang.empty()) {
        auto found = names.find(lang);
        if (found != names.end()) return found->second;
        const std::string base = lang.substr(0, lang.find_first_of("_-"));
        found = names.find(base);
        if (found != names.end()) return found->second;
    }
    const auto fallback = names.find("");
    if (fallback != names.end()) return fallback->second;
    // With neither a match nor a "" entry, the name under the alphabetically first key is used.
    return names.empty() ? kEmpty : names.begin()->second;
}

}  // namespace update_server
