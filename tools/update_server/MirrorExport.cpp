/*
 * Turns a repository into a static tree that a plain web server can serve. Run loads the
 * catalogue, reports the packages left out, and refuses an output folder inside the repository. It
 * then optionally makes patches into the served tree and places every package file under OUT/files
 * by hard link or copy. After that it writes one catalogue per plain language, each signed when a
 * key is given, and finally the nginx include. Every write goes to a temporary name beside the
 * target and is renamed over it, and the signature is renamed before its catalogue.
 */
#include "tools/update_server/MirrorExport.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/debug/Log.h"
#include "tools/update_server/CatalogueWriter.h"
#include "tools/update_server/RepositoryLoader.h"
#include "tools/update_server/SigningKey.h"

TOV_DEFINE_LOG_CHANNEL(MirrorExport);

namespace update_server {
namespace {

namespace fs = std::filesystem;

// Example: OUT/catalogue becomes OUT/.catalogue.part1234 when the process id is 1234. It stays in
// the same folder, so the later rename never crosses file systems, and the process id keeps two
// concurrent exports apart.
fs::path TemporaryBeside(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".part" +
                                 std::to_string(::getpid()));
}

// Readers of `path` see either the old whole file or the new one, because the bytes land in the
// temporary file and a single rename replaces the target.
bool WriteAtomically(const fs::path& path, const std::string& bytes, std::string& error) {
    const fs::path temporary = TemporaryBeside(path);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // The stream is tested after close() so that a failed final flush also counts as a
        // failure.
        if (!out) {
            error = "'" + temporary.string() + "' cannot be written";
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "'" + path.string() + "' cannot be written: " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// A hard link shares the repository's inode (no copy of a map of gigabytes); another file
// system gets a copy.
bool PlaceFile(const fs::path& source, const fs::path& target, bool& linked, std::string& error) {
    std::error_code ec;
    // Exported before and linked to the same file: nothing to do (and a rename of one name of
    // a file over another of its names would leave both in place).
    if (fs::equivalent(source, target, ec) && !ec) {
        linked = true;
        return true;
    }
    ec.clear();
    // Its error is not checked here; a folder that could not be made makes both the link and the
    // copy fail below, and that failure is reported.
    fs::create_directories(target.parent_path(), ec);
    const fs::path temporary = TemporaryBeside(target);
    // A temporary left by an earlier run must go first, since create_hard_link fails when the new
    // name already exists.
    fs::remove(temporary, ec);
    fs::create_hard_link(source, temporary, ec);
    // A failed link, for example onto another file system, falls back to a full copy, and the file
    // is counted as copied.
    linked = !ec;
    if (ec) {
        ec.clear();
        fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
    }
    // The rename replaces the file an earlier export placed at the target.
    if (!ec) fs::rename(temporary, target, ec);
    if (ec) {
        error = "'" + target.string() + "' cannot be written: " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// "cs" also takes "cs_CZ", "cs-cz" and so on; "pt_BR" only itself in either spelling.
std::string LanguagePattern(const std::string& language) {
    // "~*" makes the nginx pattern a case-insensitive regex. Example: "cs" gives
    // "~*^cs([-_].*)?$", while "pt_BR" gives "~*^pt[-_]BR$".
    std::string pattern = "~*^";
    bool hasRegion = false;
    for (char c : language) {
        if (c == '_' || c == '-') {
            pattern += "[-_]";
            hasRegion = true;
        } else {
            pattern += c;
        }
    }
    return pattern + (hasRegion ? "$" : "([-_].*)?$");
}

}  // namespace

// Example: "" gives "catalogue" and "cs" gives "catalogue.cs".
std::string MirrorExport::CatalogueName(const std::string& language) {
    return language.empty() ? "catalogue" : "catalogue." + language;
}

// The check allows only letters, digits, "_" and "-", up to 32 of them, so no quote, slash, dot or
// space reaches a file name or a quoted nginx string. The cast to unsigned char keeps isalnum
// defined for bytes above 127.
bool MirrorExport::PlainLanguage(const std::string& language) {
    return !language.empty() && language.size() <= 32 &&
           std::all_of(language.begin(), language.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '-';
           });
}

std::string MirrorExport::NginxConfig(const Catalogue& catalogue, const std::string& root,
                                      int port) {
    std::string out =
        "# Written by tov-update-server export; include it at the http level of nginx.conf.\n"
        "# The catalogue request's lang parameter (a Windows language id such as 1029, a code\n"
        "# such as cs, or a locale such as cs_CZ or cs-CZ) picks the file; anything else gets\n"
        "# the default names.\n"
        "map $arg_lang $tov_catalogue_language {\n"
        "    default \"\";\n";
    // Exact ids first, then the patterns, longer codes before their language part.
    for (uint32_t id = 1; id < 0x10000; ++id) {
        // Every 16-bit id from 1 up is asked for; an id whose language is empty or not plain gets
        // no line. Example: 1029 gives `1029 ".cs";`.
        const std::string language = catalogue.LanguageFor(std::to_string(id));
        if (PlainLanguage(language)) {
            out += "    " + std::to_string(id) + " \"." + language + "\";\n";
        }
    }
    // The languages are copied so they can be sorted by length, longest first; stable_sort keeps
    // the catalogue's order among equal lengths. nginx tries regexes in order, so "pt_BR" must
    // come before "pt", whose pattern also matches pt_BR.
    std::vector<std::string> languages(catalogue.Languages().begin(), catalogue.Languages().end());
    std::stable_sort(languages.begin(), languages.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& language : languages) {
        if (PlainLanguage(language)) {
            out += "    \"" + LanguagePattern(language) + "\" \"." + language + "\";\n";
        }
    }
    // The map's value is "" or a dot and a code, so try_files looks for /catalogue or, for
    // example, /catalogue.cs under `root`, and appends ".sig" for the signature.
    out += "}\n\n"
           "server {\n"
           "    listen " + std::to_string(port) + ";\n"
           "    root " + root + ";\n"
           "\n"
           "    # The catalogue at / and /catalogue, its signature at /.sig and /catalogue.sig;\n"
           "    # the wizard asks with GET and its parameters in the query.\n"
           "    location = / { default_type text/xml; try_files /catalogue$tov_catalogue_language =404; }\n"
           "    location = /catalogue { default_type text/xml; try_files /catalogue$tov_catalogue_language =404; }\n"
           "    location = /.sig { default_type application/octet-stream; try_files /catalogue$tov_catalogue_language.sig =404; }\n"
           "    location = /catalogue.sig { default_type application/octet-stream; try_files /catalogue$tov_catalogue_language.sig =404; }\n"
           "    # Package files; nginx answers Range requests with 206 by itself.\n"
           "    location /files/ { default_type application/octet-stream; }\n"
           "    location / { return 404; }\n"
           "}\n";
    return out;
}

bool MirrorExport::Run(const MirrorExportOptions& options, std::string& report,
                       std::string& error) {
    Catalogue catalogue;
    // `error` has already been filled in by Load.
    if (!RepositoryLoader::Load(options.repository, catalogue, error)) return false;
    // Refused packages do not stop the export; each one is logged and given a report line.
    for (const std::string& problem : catalogue.problems) {
        TOV_LOG_WARNING(MirrorExport, "Package left out: %s", problem);
        report += "left out: " + problem + "\n";
    }
    std::error_code ec;
    // The error from create_directories is ignored; the is_directory test below decides. `ec` is
    // reused by absolute and weakly_canonical.
    fs::create_directories(options.out, ec);
    // weakly_canonical resolves "..", symlinks and relative parts, so the comparison with the
    // canonical repository below compares real paths.
    const fs::path out = fs::weakly_canonical(fs::absolute(options.out, ec), ec);
    if (ec || !fs::is_directory(out, ec)) {
        error = "the output folder '" + options.out + "' cannot be made";
        return false;
    }
    const fs::path repository = fs::canonical(options.repository, ec);
    // rfind(..., 0) == 0 is a prefix test. The added "/" keeps /data/repo2 from counting as inside
    // /data/repo. When the repository cannot be made canonical, the check is skipped.
    if (!ec && (out == repository || out.string().rfind(repository.string() + "/", 0) == 0)) {
        error = "the output folder must not lie inside the repository";
        return false;
    }

    if (options.patches.previousVersions > 0) {
        // Made into the tree they are served from; pairs made by an earlier export are kept.
        const PatchCache cache((out / "files" / PatchCache::kUrlFolder).string(), options.patches);
        // Each returned job is made in turn. Attach is run again afterwards and the files are
        // re-indexed before the patch lists are counted.
        const std::vector<PatchJob> jobs = cache.Attach(catalogue);
        for (size_t i = 0; i < jobs.size(); ++i) {
            const std::string name = fs::path(jobs[i].newPath).filename().string();
            // Example: 3 of 4 bytes done shows 75 %. A total of 0 shows 100 instead of dividing by
            // zero.
            const auto progress = [&](uint64_t done, uint64_t total) {
                if (!options.progress) return;
                options.progress("patch " + std::to_string(i + 1) + "/" +
                                 std::to_string(jobs.size()) + " (" + name + "): " +
                                 std::to_string(total ? done * 100 / total : 100) + " %");
            };
            // A patch that cannot be made is only reported; the export goes on without it.
            if (!cache.Make(jobs[i], progress)) {
                report += "patch left out: " + jobs[i].oldPath + " to " + jobs[i].newPath + "\n";
            }
        }
        cache.Attach(catalogue);
        catalogue.IndexFiles();
        // The count of listed patches can exceed the count made, since pairs made by earlier
        // exports are kept.
        size_t listed = 0;
        for (const CataloguePackage& package : catalogue.packages) {
            for (const CatalogueFile& file : package.files) listed += file.patches.size();
        }
        report += "patches: " + std::to_string(jobs.size()) + " made, " + std::to_string(listed) +
                  " listed\n";
    }

    size_t linked = 0;
    size_t copied = 0;
    for (const CataloguePackage& package : catalogue.packages) {
        for (const CatalogueFile& file : package.files) {
            bool wasLinked = false;
            // The first file that cannot be placed ends the export with `error` set, before any
            // catalogue is written, so the previous catalogues stay in place.
            if (!PlaceFile(file.sourcePath, out / "files" / file.urlPath, wasLinked, error)) {
                return false;
            }
            ++(wasLinked ? linked : copied);
        }
    }
    report += "files: " + std::to_string(linked) + " linked, " + std::to_string(copied) +
              " copied\n";

    std::string baseUrl = options.baseUrl;
    while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
    // "" stands for the default catalogue, and it is written first.
    std::vector<std::string> languages{""};
    for (const std::string& language : catalogue.Languages()) {
        if (PlainLanguage(language)) {
            languages.push_back(language);
        } else {
            report += "language '" + language + "' left out: not a plain code\n";
        }
    }
    for (const std::string& language : languages) {
        const std::string document = CatalogueWriter::Write(catalogue, baseUrl, language);
        const fs::path path = out / CatalogueName(language);
        // The signature first: a client between the two renames sees the old catalogue with
        // the new signature, refuses, and asks again (it asks for both once more).
        if (options.key) {
            // Sign returns an empty string on failure.
            const std::string signature = options.key->Sign(document);
            if (signature.empty()) {
                error = "the catalogue cannot be signed";
                return false;
            }
            // Example: OUT/catalogue.cs.sig for the Czech catalogue.
            if (!WriteAtomically(path.string() + ".sig", signature, error)) return false;
        }
        if (!WriteAtomically(path, document, error)) return false;
        report += "catalogue: " + path.filename().string() + (options.key ? " (signed)" : "") + "\n";
    }
    // Written last, with the absolute output folder as nginx's root.
    if (!WriteAtomically(out / "nginx.conf", NginxConfig(catalogue, out.string(), options.listenPort),
                         error)) {
        return false;
    }
    report += "nginx include: " + (out / "nginx.conf").string() + "\n";
    return true;
}

}  // namespace update_server
