#pragma once

// The requests of one connection: decodes a request body, runs it on the device and encodes
// the answer. Each connection has its own handles and its own last error; a handle is a number
// of this connection only, so no connection can reach another one's files.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/CeTypes.h"
#include "device/DeviceRoot.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/DirectorySearch.h"
#include "rapi/server/ServerLimits.h"

namespace rapi {

class RequestHandler {
public:
    // Handles, searches, files and search memory of the connection are bounded by `limits`.
    explicit RequestHandler(std::shared_ptr<const device::DeviceRoot> root,
                            ServerLimits limits = {});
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
    // Bytes held by the connection's open searches.
    size_t SearchBytes() const { return searchBytes_; }

private:
    struct Entry {
        enum class Kind { File, Search, Process, Thread } kind = Kind::File;
        device::HANDLE device = nullptr;         // files and processes
        std::unique_ptr<DirectorySearch> search;  // searches
    };

    void _Run(uint16_t op, WireReader& in, WireWriter& out, uint32_t& result,
              uint32_t& error, std::u16string& path);
    // Room was made sure of with _Room.
    uint32_t _Add(Entry entry);
    Entry* _Find(uint32_t handle, Entry::Kind kind);
    void _Release(Entry& entry);
    // False (with ERROR_TOO_MANY_OPEN_FILES) when `count` more handles of `kind` are over a limit.
    bool _Room(Entry::Kind kind, size_t count, uint32_t& error) const;

    std::shared_ptr<const device::DeviceRoot> root_;
    ServerLimits limits_;
    std::map<uint32_t, Entry> handles_;
    size_t files_ = 0;
    size_t searches_ = 0;
    size_t searchBytes_ = 0;
};

using device::ERROR_TOO_MANY_OPEN_FILES;
inline constexpr device::DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;

// A text for a log line: control characters (a forged line break, a terminal escape) are
// written as \xNN, so a client cannot make up lines of the log.
std::string EscapeForLog(std::u16string_view text);

}  // namespace rapi
