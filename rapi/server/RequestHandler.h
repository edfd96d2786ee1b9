#pragma once

// The requests of one connection: decodes a request body, runs it on the device and encodes
// the answer. Each connection has its own handles and its own last error; a handle is a number
// of this connection only, so no connection can reach another one's files.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "device/CeTypes.h"
#include "device/DeviceRoot.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/DirectorySearch.h"

namespace rapi {

class RequestHandler {
public:
    // Open handles of one connection are limited; more fail with ERROR_TOO_MANY_OPEN_FILES.
    static constexpr size_t kMaxHandles = 1024;

    explicit RequestHandler(std::shared_ptr<const device::DeviceRoot> root);
    // Closes every handle that is still open and ends its searches.
    ~RequestHandler();
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    // The answer body for a request body. A request that cannot be decoded, or an unknown
    // operation, is answered with failure (ERROR_INVALID_PARAMETER or
    // ERROR_CALL_NOT_IMPLEMENTED); the connection goes on. Authenticate is the connection's
    // business and is refused here.
    std::vector<std::byte> Handle(std::span<const std::byte> body);

    size_t OpenHandles() const { return handles_.size(); }

private:
    struct Entry {
        enum class Kind { File, Search, Process, Thread } kind = Kind::File;
        device::HANDLE device = nullptr;         // files and processes
        std::unique_ptr<DirectorySearch> search;  // searches
    };

    void _Run(uint16_t op, WireReader& in, WireWriter& out, uint32_t& result,
              uint32_t& error, std::u16string& path);
    uint32_t _Add(Entry entry, uint32_t& error);
    Entry* _Find(uint32_t handle, Entry::Kind kind);
    void _Release(Entry& entry);

    std::shared_ptr<const device::DeviceRoot> root_;
    std::map<uint32_t, Entry> handles_;
};

inline constexpr device::DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr device::DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;

}  // namespace rapi
