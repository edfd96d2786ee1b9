/*
 * Provides the generic digest, which streams the file through Read into an MD5 and reports the
 * running byte count to `progress`. Targets that can digest a file in place override this.
 */
#include "tools/install_target/InstallTarget.h"

#include "quorvalib/files/Md5.h"

namespace kestrova_wizard {

InstallTarget::Digest InstallTarget::DigestOf(const std::string& relative,
                                              const Progress& progress) {
    Md5 md5;
    uint64_t total = 0;
    Digest digest;
    digest.end = Read(relative, [&](const char* bytes, size_t size) {
        md5.Add(bytes, size);
        total += size;
        // A null `progress` never cancels the read.
        return !progress || progress(total);
    });
    // When the read does not finish, `md5` stays empty and only `end` says why.
    if (digest.end != ReadEnd::kDone) return digest;
    md5.Finish();
    digest.md5 = md5.HexDigest().str();
    return digest;
}

}  // namespace kestrova_wizard
