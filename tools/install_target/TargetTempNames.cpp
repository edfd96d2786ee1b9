/*
 * Builds and recognises the temporary names of files being landed or removed, and normalises paths
 * for comparison. ParseTempName strips a suffix in any case, then a trailing ".<id>".
 * HasTempNamePart runs ParseTempName over each part of a path. ComparablePath gives the recovery a
 * key that ignores case and the kind of separator.
 */
#include "tools/install_target/TargetTempNames.h"

#include <cctype>
#include <charconv>

namespace kestrova_wizard {
namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        // Only text is lowered, so suffix must be given in lower case, as both suffixes are.
        if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
    }
    return true;
}

}  // namespace

std::string StagedName(std::string_view name, int32_t packageId) {
    return std::string(name) + "." + std::to_string(packageId) + kStagedSuffix;
}

std::string SetAsideName(std::string_view name, int32_t packageId) {
    return std::string(name) + "." + std::to_string(packageId) + kSetAsideSuffix;
}

std::string WritingName(std::string_view name) { return std::string(name) + kStagedSuffix; }

std::optional<TempName> ParseTempName(std::string_view name) {
    TempName parsed;
    std::string_view rest;
    if (EndsWithNoCase(name, kStagedSuffix)) {
        parsed.staged = true;
        // sizeof counts the terminating NUL, hence the - 1: the nine characters of ".tov-new~" are
        // cut.
        rest = name.substr(0, name.size() - (sizeof kStagedSuffix - 1));
    } else if (EndsWithNoCase(name, kSetAsideSuffix)) {
        rest = name.substr(0, name.size() - (sizeof kSetAsideSuffix - 1));
    } else {
        return std::nullopt;
    }
    // The id is the text after the last dot: "cz.map.12" gives 12 and "cz.map". When there is no
    // dot, or the text after it is not a positive int32_t, the whole rest is the final name and
    // there is no id. Examples are "packages", "cz.map" (its "map" is not a number), "x.0" and an
    // id out of range.
    const size_t dot = rest.rfind('.');
    int32_t id = -1;
    if (dot != std::string_view::npos && dot + 1 < rest.size()) {
        const std::string_view digits = rest.substr(dot + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (error == std::errc() && end == digits.data() + digits.size() && id > 0) {
            parsed.packageId = id;
            rest = rest.substr(0, dot);
        } else {
            id = -1;
        }
    }
    parsed.finalName = std::string(rest);
    return parsed;
}

bool HasTempNamePart(std::string_view path) {
    size_t start = 0;
    // The <= also visits the part after a trailing separator; that part is empty and never parses.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (ParseTempName(path.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

std::string ComparablePath(std::string_view path) {
    std::string comparable;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        // Empty parts from leading, doubled or trailing separators add nothing, not even a "/".
        if (end > start) {
            if (!comparable.empty()) comparable += '/';
            for (size_t i = start; i < end; ++i) {
                comparable += static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
            }
        }
        start = end + 1;
    }
    return comparable;
}

}  // namespace kestrova_wizard
