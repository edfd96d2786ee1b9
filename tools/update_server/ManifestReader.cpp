/*
 * Parses a line-based manifest of '[kind argument]' section headers and 'key = value' entries into
 * ManifestSection records, each remembering the line it came from. Parse stops at the first error
 * and returns a message naming the line; ParseFile reads a whole file and puts its path in front
 * of such a message.
 */
#include "tools/update_server/ManifestReader.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "tools/update_server/XmlText.h"

namespace update_server {
namespace {

// Only spaces, tabs and carriage returns are stripped, so a file with CRLF line ends reads like
// one with LF.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

// Keeps scanning after a match, so the last entry with the key wins; gives null when no entry has
// it.
const std::string* ManifestSection::Find(const std::string& key) const {
    const std::string* found = nullptr;
    for (const ManifestEntry& entry : entries) {
        if (entry.key == key) found = &entry.value;
    }
    return found;
}

bool ManifestReader::Parse(const std::string& text, std::vector<ManifestSection>& sections,
                           std::string& error) {
    sections.clear();
    // A byte order mark some editors write is not part of the first line.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::istringstream input(text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0
                                 ? text.substr(kByteOrderMark.size())
                                 : text);
    std::string raw;
    int number = 0;
    // `number` counts every line, blank and comment lines included, so messages match the line an
    // editor shows.
    while (std::getline(input, raw)) {
        ++number;
        // Values end up in the catalogue as they are: one that is not UTF-8 text XML allows
        // (a name saved in a legacy code page, a control character) would spoil the document.
        if (size_t bad = 0; !XmlText::IsValid(raw, &bad)) {
            // The column is the offset IsValid reports plus one. The raw line is checked before
            // trimming, so comment lines must be valid too.
            error = "line " + std::to_string(number) + ", column " + std::to_string(bad + 1) +
                    ": not UTF-8 text (or a character XML does not allow)";
            return false;
        }
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // '[' alone fails here, since its last byte is '['; '[]' passes but ends at the
            // empty-kind check.
            if (line.back() != ']') {
                error = "line " + std::to_string(number) + ": section header without ']'";
                return false;
            }
            const std::string header = Trim(line.substr(1, line.size() - 2));
            // '[ map  cz ]' gives kind 'map' and argument 'cz'; a header without a blank or tab
            // gets an empty argument.
            const auto space = header.find_first_of(" \t");
            ManifestSection section;
            section.kind = header.substr(0, space);
            section.argument = space == std::string::npos ? "" : Trim(header.substr(space));
            section.line = number;
            if (section.kind.empty()) {
                error = "line " + std::to_string(number) + ": empty section header";
                return false;
            }
            sections.push_back(std::move(section));
            continue;
        }
        // Split at the first '=', so 'url = a=b' gives key 'url' and value 'a=b'; an empty value
        // is allowed.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            error = "line " + std::to_string(number) + ": expected 'key = value'";
            return false;
        }
        if (sections.empty()) {
            error = "line " + std::to_string(number) + ": entry before the first section";
            return false;
        }
        ManifestEntry entry{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), number};
        if (entry.key.empty()) {
            error = "line " + std::to_string(number) + ": entry without a key";
            return false;
        }
        sections.back().entries.push_back(std::move(entry));
    }
    return true;
}

bool ManifestReader::ParseFile(const std::string& path, std::vector<ManifestSection>& sections,
                               std::string& error) {
    // Binary mode keeps the bytes as they are, carriage returns included, which Trim then removes.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // bad() catches a read error partway through the file.
    if (file.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    if (!Parse(text.str(), sections, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace update_server
