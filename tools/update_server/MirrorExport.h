#pragma once

// Writes a repository as a static mirror: a tree any web server, object storage or CDN serves
// as it is.
//
//   OUT/catalogue             the catalogue in the default language
//   OUT/catalogue.sig         its detached Ed25519 signature (64 raw bytes), with a key
//   OUT/catalogue.<lang>      the catalogue for each language the display names name
//   OUT/catalogue.<lang>.sig
//   OUT/files/<path>          the package files (hard links where possible, else copies)
//   OUT/files/.patches/       the patches of the newest versions (PatchCache), made once
//   OUT/nginx.conf            an http-level include for nginx: maps the `lang` parameter of
//                             the catalogue request onto the files above
//
// Files are placed before the catalogues, and every file is written under a temporary name
// and renamed, so a mirror being served while it is exported again never names a missing file.

#include <functional>
#include <memory>
#include <string>

#include "tools/update_server/Catalogue.h"
#include "tools/update_server/PatchCache.h"

namespace update_server {

class SigningKey;

struct MirrorExportOptions {
    std::string repository;
    std::string out;
    std::string baseUrl = "http://127.0.0.1:8080";  // the address the mirror is reached at
    std::shared_ptr<const SigningKey> key;           // null: no signatures
    int listenPort = 8080;                           // written into nginx.conf
    PatchSettings patches;                           // previousVersions 0: no patches
    // Progress of long steps (making a patch), one line that is rewritten.
    std::function<void(const std::string& line)> progress;
};

class MirrorExport {
public:
    // False with a reason; `report` receives one line per step worth telling.
    static bool Run(const MirrorExportOptions& options, std::string& report, std::string& error);
    // The nginx include for a tree at `root` (absolute) of this catalogue.
    static std::string NginxConfig(const Catalogue& catalogue, const std::string& root, int port);
    // The file name of the catalogue for a repository language ("" : the default).
    static std::string CatalogueName(const std::string& language);
    // A language code usable in a file name and an nginx pattern: letters, digits, "_", "-".
    static bool PlainLanguage(const std::string& language);
};

}  // namespace update_server
