#pragma once

// The per-user settings the wizard reads and never writes: an INI file at
// $XDG_CONFIG_HOME/Quorva Software/Quorva GPS NavigationWizard.ini (default ~/.config) whose
// values "Language" and "TempDir" stand at its top, without a section.

#include <cstdint>
#include <optional>
#include <string>

namespace wizard {

// The file's path; empty when the user has no home folder.
std::string UserSettingsPath();

class UserSettings {
public:
    // Reads the file once; a missing or unreadable file has no values.
    explicit UserSettings(const std::string& path = UserSettingsPath());

    // The requested language: the decimal value of "Language" when it is set, not empty and
    // shorter than the 260 bytes the value may take.
    std::optional<int32_t> Language() const { return language_; }
    // "TempDir": the working folder this user wants; empty when none is set.
    const std::string& TempDir() const { return tempDir_; }
    // "[Updater] PackagesUrl": the update server this user wants; empty when none is set.
    const std::string& PackagesUrl() const { return packagesUrl_; }
    // "[Updater] PublicKey": the publisher whose signature this user's catalogues must carry;
    // empty when none is set.
    const std::string& PublicKey() const { return publicKey_; }
    // "[Network] Proxy": the proxy this user's transfers go through ("none": no proxy);
    // empty when none is set, and the environment's proxy variables count.
    const std::string& Proxy() const { return proxy_; }

private:
    std::optional<int32_t> language_;
    std::string tempDir_;
    std::string packagesUrl_;
    std::string publicKey_;
    std::string proxy_;
};

}  // namespace wizard
