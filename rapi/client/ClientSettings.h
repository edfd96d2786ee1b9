#pragma once

// Where the client library finds the device server and its key:
//   TOV_RAPI_ADDRESS ("HOST:PORT"), else [RemoteApi] Address of the per-user settings file,
//   else loopback port 990;
//   TOV_RAPI_KEY_FILE, else [RemoteApi] KeyFile (none: no key is proven).
// The settings file is $XDG_CONFIG_HOME/Quorva Software/Quorva GPS NavigationWizard.ini
// (default ~/.config).

#include <cstdint>
#include <string>

namespace rapi {

inline constexpr const char* kAddressVariable = "TOV_RAPI_ADDRESS";
inline constexpr const char* kKeyFileVariable = "TOV_RAPI_KEY_FILE";
inline constexpr const char* kDefaultAddress = "127.0.0.1:990";

struct ClientSettings {
    std::string address;  // "HOST:PORT" as configured
    std::string keyFile;  // empty: none
};

ClientSettings LoadClientSettings();
// The per-user settings file's path.
std::string UserSettingsFile();
// A value of a section of an INI text (names compared without regard to case); empty when
// missing.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key);

}  // namespace rapi
