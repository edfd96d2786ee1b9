/*
 * Finds the per-user INI file and reads its values once, in the UserSettings constructor, through
 * Aini. Values that are absent leave their fields empty.
 */
#include "tools/kestrova_wizard/app/UserSettings.h"

#include <cstdlib>

#include "quorvalib/files/Aini.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/platform/DocumentsFolder.h"
#include "tools/kestrova_wizard/app/CommandLine.h"

namespace wizard {
namespace {

// "Language" must be shorter than this, so 259 bytes are read and 260 are ignored.
constexpr size_t kValueBufferBytes = 260;

}  // namespace

std::string UserSettingsPath() {
    std::string config;
    // Only an absolute XDG_CONFIG_HOME is taken; a relative one falls back to "~/.config".
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (const auto home = quorvalib::platform::HomeFolder()) {
        config = *home + "/.config";
    } else {
        return {};
    }
    return config + "/Quorva Software/Quorva GPS NavigationWizard.ini";
}

UserSettings::UserSettings(const std::string& path) {
    // A missing file or an empty path returns before Aini is constructed, so every value stays
    // empty.
    if (path.empty() || !quorvalib::files::FileExists(Astring(path))) return;
    Aini ini{Astring(path)};
    Afile& file = ini.File();
    file.SetLogErrors(false);
    if (!file.OpenRead()) return;
    const bool loaded = ini.Load();
    file.Close();
    if (!loaded) return;
    const Astring language = ini.ReadString("", "Language");
    // "Language=" (empty) leaves language_ unset; "czech" gives 0. A value of 260 bytes or more is
    // dropped entirely, not cut short.
    if (!language.IsEmpty() && language.Size() < kValueBufferBytes) {
        language_ = DecimalValue(language.view());
    }
    // The "" section holds the keys before any section header, so a "Language" under "[Other]" is
    // not read.
    tempDir_ = ini.ReadString("", "TempDir").str();
    packagesUrl_ = ini.ReadString("Updater", "PackagesUrl").str();
    publicKey_ = ini.ReadString("Updater", "PublicKey").str();
    proxy_ = ini.ReadString("Network", "Proxy").str();
}

}  // namespace wizard
