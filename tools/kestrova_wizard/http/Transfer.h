#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quorvalib/network/http/HttpOutcome.h"
#include "tools/kestrova_wizard/http/CurlTransfer.h"

namespace kestrova_wizard {

// One transfer of `url` with its parameters into `output` from `rangeStart` on, on the
// calling thread: read from the folder when the options name a folder source, else over the
// network (CurlTransfer).
quorvalib::network::http::HttpOutcome PerformTransfer(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& parameters,
    std::ostream& output, const std::atomic<bool>& cancelled,
    std::function<void(uint64_t position)> progress, const TransferOptions& options,
    uint64_t rangeStart = 0);

}  // namespace kestrova_wizard
