/*
 * Works out where the client connects and which key file it uses. LoadClientSettings takes each
 * value from its environment variable when that is set and non-empty. Otherwise it takes the value
 * from the [RemoteApi] section of the per-user INI file, and for the address it falls back to the
 * default last. UserSettingsFile finds that file, and IniValue scans its text line by line using
 * Trim and SameName.
 */
#include "rapi/client/ClientSettings.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rapi {
namespace {

// Strips spaces, tabs, CR and LF from both ends: "  a b \r" gives "a b", and an all-blank line
// gives an empty string.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::string UserSettingsFile() {
    std::string base;
    // XDG_CONFIG_HOME counts only when it is an absolute path; a relative or empty value falls
    // back to $HOME/.config. With neither variable set, the empty result makes LoadClientSettings
    // read no file.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/Quorva Software/Quorva GPS NavigationWizard.ini";
}

std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    bool inSection = false;
    // Only whole lines that start with ';' or '#' are comments. Keys before any section header are
    // never matched, and a header without ']' ends the current section. The first matching key
    // wins: "[remoteapi]" then "address = \"h:1\"" gives h:1, with the section and key found
    // regardless of case and the surrounding quotes dropped.
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const size_t end = line.find(']');
            inSection = end != std::string::npos && SameName(Trim(line.substr(1, end - 1)), section);
            continue;
        }
        const size_t equals = line.find('=');
        if (inSection && equals != std::string::npos && SameName(Trim(line.substr(0, equals)), key)) {
            std::string value = Trim(line.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

ClientSettings LoadClientSettings() {
    ClientSettings settings;
    std::string text;
    if (const std::string file = UserSettingsFile(); !file.empty()) {
        // A missing or unreadable file leaves the text empty, so each INI lookup then returns
        // empty.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    const char* address = std::getenv(kAddressVariable);
    // A variable that is set but empty counts as unset, so the INI value or the default applies.
    settings.address = address && *address ? address : IniValue(text, "RemoteApi", "Address");
    if (settings.address.empty()) settings.address = kDefaultAddress;
    const char* keyFile = std::getenv(kKeyFileVariable);
    settings.keyFile = keyFile && *keyFile ? keyFile : IniValue(text, "RemoteApi", "KeyFile");
    return settings;
}

}  // namespace rapi
