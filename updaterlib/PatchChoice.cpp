/*
 * Picks, in one pass, the smallest patch that starts from the installed file. A patch counts only
 * with a matching source digest, a 16-byte result digest, a URL, a non-zero size and, when
 * wholeSize is known, a size below it.
 */
#include "updaterlib/PatchChoice.h"

namespace updaterlib {

const PackageFilePatch* ChoosePatch(const std::vector<PackageFilePatch>& patches,
                                    const std::vector<uint8_t>& installedMd5, uint64_t wholeSize) {
    if (installedMd5.size() != 16) return nullptr;  // no recorded digest: nothing to match
    const PackageFilePatch* best = nullptr;
    for (const PackageFilePatch& patch : patches) {
        if (patch.source_md5 != installedMd5 || patch.md5.size() != 16 || patch.url.empty() ||
            patch.size == 0 || (wholeSize && patch.size >= wholeSize)) {
            continue;
        }
        // Because the comparison is strict, the first of several equally small patches is kept.
        if (!best || patch.size < best->size) best = &patch;
    }
    return best;
}

}  // namespace updaterlib
