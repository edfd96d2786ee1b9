#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quorvalib/network/http/HttpOutcome.h"
#include "tools/curl_http/CurlTransfer.h"

namespace kestrova_wizard {

// What one request asks of its transfer besides the address.
struct TransferBounds {
    uint64_t rangeStart = 0;  // the body is asked for from here on
    uint64_t bodyLimit = 0;   // the body ends at this resource position (0: no limit)
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// One transfer of `url` with its parameters into `output` within `bounds`, on the calling
// thread: read from the folder when the options name a folder source, else over the network
// (CurlTransfer). A body beyond the limit or a passed deadline ends it with that fault.
quorvalib::network::http::HttpOutcome PerformTransfer(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& parameters,
    std::ostream& output, const std::atomic<bool>& cancelled,
    std::function<void(uint64_t position)> progress, const TransferOptions& options,
    const TransferBounds& bounds = {});

}  // namespace kestrova_wizard
