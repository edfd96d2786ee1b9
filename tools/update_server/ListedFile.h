#pragma once

// Opens a file the catalogue lists the way it was listed: from the repository's folder down
// without following a link on the way (a link planted after the catalogue was built leads
// nowhere), and only when it is still the file whose digest the catalogue holds (same inode,
// size and change times).

#include <cstdint>

#include "quorvalib/files/UniqueFd.h"
#include "tools/update_server/Catalogue.h"

namespace update_server {

class ListedFile {
public:
    enum class Outcome {
        kOpened,
        kMissing,  // gone, not a regular file, or reached through a link
        kChanged,  // another file now than the catalogue describes: wait for the rebuild
    };

    static Outcome Open(const CatalogueFile& file, quorvalib::files::UniqueFd& fd, uint64_t& size);
};

}  // namespace update_server
