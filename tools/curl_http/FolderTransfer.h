#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "quorvalib/network/http/HttpOutcome.h"

namespace kestrova_wizard {

// One request of a folder source (FolderSource), answered the way a web server would: 200 and
// the file, 206 from a range start (416 past the end), so resumption, progress and
// cancellation work as over the network. A file that is not there ends with
// HttpOutcome::kNotInFolder, a read that fails with 451 + libcurl's read error. A file beyond
// the body limit and a passed deadline end it with those faults, as over the network.
class FolderTransfer {
public:
    using ProgressCallback = std::function<void(uint64_t position)>;
    using Outcome = quorvalib::network::http::HttpOutcome;

    // `path` empty: the address had no place in the folder.
    FolderTransfer(std::string path, std::ostream& output, const std::atomic<bool>& cancelled,
                   ProgressCallback progress);

    void SetRangeStart(uint64_t start) { rangeStart_ = start; }
    void SetBodyLimit(uint64_t bytes) { bodyLimit_ = bytes; }
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
        deadline_ = deadline;
    }
    Outcome Perform();

private:
    const std::string path_;
    std::ostream& output_;
    const std::atomic<bool>& cancelled_;
    const ProgressCallback progress_;
    uint64_t rangeStart_ = 0;
    uint64_t bodyLimit_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace kestrova_wizard
