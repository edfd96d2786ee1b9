#include "tools/curl_http/FolderSource.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "quorvalib/files/HexDigit.h"
#include "quorvalib/localization/LanguageTable.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kFilesFolder = "/files/";

// False for a text that is no proper percent-encoding.
bool PercentDecoded(std::string_view text, std::string& out) {
    // Each %XX becomes one byte and other characters are copied; a % without two hex digits after
    // it fails, so "%zz" or a trailing "%4" gives false.
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? quorvalib::files::HexDigitValue(text[i + 1]) : -1;
        // Both bounds are checked before reading, so a % at either of the last two places reads -1
        // instead of past the end.
        const int low = i + 2 < text.size() ? quorvalib::files::HexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        // "%2F" gives 2 * 16 + 15 = 47, the byte '/', which RelativePath then treats as a
        // separator because it splits only after decoding.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The path of a URL: after "scheme://authority", before "?" or "#".
std::string_view UrlPath(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        const size_t slash = url.find('/');
        return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    }
    return url;
}

// The first pair with the name wins; a missing name gives an empty text, which LanguageNames turns
// into no names.
std::string ParameterValue(const FolderSource::Parameters& parameters, const std::string& name) {
    for (const auto& [key, value] : parameters) {
        if (key == name) return value;
    }
    return {};
}

bool PlainLanguage(const std::string& language) {
    // Only letters, digits, '_' and '-', at most 32 of them, so a language such as "../x" never
    // becomes part of a file name.
    if (language.empty() || language.size() > 32) return false;
    for (const unsigned char c : language) {
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

// The catalogue names worth trying for a language, most specific first.
std::vector<std::string> LanguageNames(const std::string& language) {
    std::vector<std::string> names;
    if (!PlainLanguage(language)) return names;
    names.push_back(language);
    char* end = nullptr;
    // A language of digits alone is read as a numeric id; the POSIX name of its table entry, cut
    // before any '.', is tried second.
    const unsigned long id = std::strtoul(language.c_str(), &end, 10);
    if (end && *end == '\0') {
        if (const auto* info = quorvalib::localization::FindLanguage(static_cast<uint32_t>(id))) {
            std::string posix = info->posixName ? info->posixName : "";
            posix = posix.substr(0, posix.find('.'));
            if (!posix.empty()) names.push_back(posix);
        }
    }
    // "cs_CZ" and "cs-CZ" also take "cs".
    const size_t count = names.size();
    // The count is fixed before the loop, so only the names present earlier are shortened and the
    // short names it appends are not revisited.
    for (size_t i = 0; i < count; ++i) {
        const size_t separator = names[i].find_first_of("_-");
        if (separator != std::string::npos) names.push_back(names[i].substr(0, separator));
    }
    return names;
}

}  // namespace

std::optional<FolderSource> FolderSource::FromAddress(const std::string& address) {
    std::string path;
    if (address.rfind(kFileScheme, 0) == 0) {
        // file:///path or file://localhost/path; another host is nothing of this computer.
        std::string_view rest = std::string_view(address).substr(kFileScheme.size());
        // Only "localhost" is removed, keeping its slash, so rest then starts with the absolute
        // path.
        if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(std::string_view("localhost").size());
        if (rest.empty() || rest.front() != '/') return std::nullopt;
        if (!PercentDecoded(rest.substr(0, rest.find_first_of("?#")), path)) return std::nullopt;
    } else if (!address.empty() && address.front() == '/') {
        path = address;
    } else {
        return std::nullopt;
    }
    std::error_code ec;
    // An address naming a regular file makes that file the catalogue and its directory the root;
    // otherwise the path itself is the root and the catalogue is chosen per language.
    if (fs::is_regular_file(path, ec)) {
        return FolderSource(address, fs::path(path).parent_path().string(), path);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return FolderSource(address, path, {});
}

std::string FolderSource::CataloguePath(const std::string& language) const {
    if (!catalogue_.empty()) return catalogue_;
    const fs::path root(root_);
    for (const std::string& name : LanguageNames(language)) {
        std::error_code ec;
        const fs::path candidate = root / ("catalogue." + name);
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    // With no catalogue.<name> present the plain catalogue is returned, whether that file exists
    // or not.
    return (root / "catalogue").string();
}

std::string FolderSource::PathFor(const std::string& url, const Parameters& parameters) const {
    const std::string language = ParameterValue(parameters, "lang");
    // An exact text comparison: only the address as given to FromAddress is the catalogue request.
    if (url == address_) return CataloguePath(language);
    if (url == address_ + ".sig") return CataloguePath(language) + ".sig";
    const std::string relative = RelativePath(url);
    if (relative.empty()) return {};
    // A symbolic link in the folder must not lead a package file out of it.
    std::error_code ec;
    // Both paths are made weakly canonical so links and dot names resolve alike before the prefix
    // check; the "/" appended below stops a sibling such as "root2" passing as inside "root".
    const fs::path root = fs::weakly_canonical(root_, ec);
    const fs::path path = fs::weakly_canonical(fs::path(root_) / relative, ec);
    if (ec) return {};
    const std::string rootText = root.string() + "/";
    if (path.string().rfind(rootText, 0) != 0) return {};
    return path.string();
}

std::string FolderSource::RelativePath(const std::string& url) {
    std::string_view path = UrlPath(url);
    // Only the first "/files/" is removed, so "/files/files/x" keeps "files/x".
    if (const size_t files = path.find(kFilesFolder); files != std::string_view::npos) {
        path.remove_prefix(files + kFilesFolder.size());
    }
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string decoded;
    // Decoding comes before the name check, so "%2e%2e" is caught as "..".
    if (path.empty() || !PercentDecoded(path, decoded)) return {};
    size_t start = 0;
    // Each name between slashes is checked, the last included: "a//b" yields an empty name and so
    // does a trailing slash, both refused.
    while (start <= decoded.size()) {
        const size_t end = std::min(decoded.find('/', start), decoded.size());
        const std::string_view name = std::string_view(decoded).substr(start, end - start);
        if (name.empty() || name == "." || name == ".." ||
            name.find('\0') != std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
    return "files/" + decoded;
}

}  // namespace kestrova_wizard
