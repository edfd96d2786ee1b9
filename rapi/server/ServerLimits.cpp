#include "rapi/server/ServerLimits.h"

#include <algorithm>

namespace rapi {

size_t DescriptorReserve(size_t limit, size_t maxConnections) {
    // A socket and a few descriptors of a running request per connection, the server's own.
    return std::min(limit / 2, 4 * maxConnections + 32);
}

size_t DescriptorShare(size_t limit, size_t maxConnections, size_t maxHandles) {
    const size_t reserve = DescriptorReserve(limit, maxConnections);
    const size_t share = (limit - reserve) / std::max<size_t>(maxConnections, 1);
    return std::clamp<size_t>(share, 1, std::max<size_t>(maxHandles, 1));
}

}  // namespace rapi
