#pragma once

// A folder search of the device: the entries of one folder whose names match a pattern with
// "*" and "?" (letter case ignored), taken when the search starts.

#include <cstddef>
#include <string_view>
#include <vector>

#include "device/CeTypes.h"
#include "device/DeviceRoot.h"
#include "rapi/protocol/RapiWire.h"

namespace rapi {

class DirectorySearch {
public:
    // ERROR_SUCCESS with at least one entry; else the device's error (ERROR_PATH_NOT_FOUND for
    // a missing folder, ERROR_FILE_NOT_FOUND when nothing matches, ERROR_NOT_ENOUGH_MEMORY when
    // the matching entries would take more than `maxBytes`).
    static device::DWORD Start(const device::DeviceRoot& root, std::u16string_view pattern,
                               size_t maxBytes, DirectorySearch& out);

    // The memory the search holds (its entries, counted as they were taken).
    size_t Bytes() const { return bytes_; }

    // False once every entry was handed out.
    bool Next(FindEntry& entry);

private:
    std::vector<FindEntry> entries_;
    size_t next_ = 0;
    size_t bytes_ = 0;
};

// "*" matches any run of characters, "?" one; letter case is ignored. "*.*" matches every name.
bool MatchesPattern(std::u16string_view name, std::u16string_view pattern);

}  // namespace rapi
