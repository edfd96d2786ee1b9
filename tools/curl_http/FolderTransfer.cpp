#include "tools/curl_http/FolderTransfer.h"

#include <chrono>
#include <fstream>
#include <vector>

#include "common/debug/Log.h"

TOV_DEFINE_LOG_CHANNEL(FolderTransfer);

namespace kestrova_wizard {
namespace {

namespace http = quorvalib::network::http;

constexpr size_t kChunk = 128 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr int kReadError = http::HttpOutcome::kNoAnswer + 26;  // libcurl's CURLE_READ_ERROR

}  // namespace

FolderTransfer::FolderTransfer(std::string path, std::ostream& output,
                               const std::atomic<bool>& cancelled, ProgressCallback progress)
    : path_(std::move(path)), output_(output), cancelled_(cancelled), progress_(std::move(progress)) {}

FolderTransfer::Outcome FolderTransfer::Perform() {
    if (cancelled_.load()) return Outcome::NoStatus(Outcome::kCancelled);
    if (!output_) return Outcome::NoStatus(Outcome::kNoAnswer);
    std::ifstream in;
    if (!path_.empty()) in.open(path_, std::ios::binary);
    if (!in) {
        TOV_LOG_ERROR(FolderTransfer, "'%s' is not in the update folder.", path_);
        return Outcome::NoStatus(Outcome::kNotInFolder);
    }
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (end < 0) return Outcome::NoStatus(kReadError);
    const uint64_t size = static_cast<uint64_t>(end);
    if (rangeStart_ > size) return Outcome::Status(416, true);
    if (bodyLimit_ > 0 && size > bodyLimit_) {
        // Refused before any of it is read, like a length announced beyond the limit.
        TOV_LOG_ERROR(FolderTransfer, "'%s' is larger than expected.", path_);
        Outcome outcome = Outcome::Status(rangeStart_ > 0 ? 206 : 200, false, 0, rangeStart_);
        outcome.fault = Outcome::Fault::kTooLarge;
        return outcome;
    }
    in.seekg(static_cast<std::streamoff>(rangeStart_));

    std::vector<char> buffer(kChunk);
    uint64_t written = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    bool reported = false;
    while (rangeStart_ + written < size) {
        if (cancelled_.load()) return Outcome::NoStatus(Outcome::kCancelled);
        if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
            Outcome outcome = Outcome::Status(rangeStart_ > 0 ? 206 : 200, false, written, rangeStart_);
            outcome.fault = Outcome::Fault::kDeadline;
            return outcome;
        }
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = in.gcount();
        if (count <= 0) break;
        output_.write(buffer.data(), count);
        if (!output_) {
            Outcome outcome = Outcome::NoStatus(Outcome::kNoAnswer);
            outcome.bodyStart = rangeStart_;
            outcome.bodyBytes = written;
            return outcome;
        }
        written += static_cast<uint64_t>(count);
        const auto tick = std::chrono::steady_clock::now();
        if (progress_ && (!reported || tick - lastProgress >= kProgressInterval)) {
            reported = true;
            lastProgress = tick;
            progress_(rangeStart_ + written);
        }
    }
    const bool whole = rangeStart_ + written == size;
    if (!whole) TOV_LOG_ERROR(FolderTransfer, "'%s' could not be read whole.", path_);
    return Outcome::Status(rangeStart_ > 0 ? 206 : 200, whole, written, rangeStart_);
}

}  // namespace kestrova_wizard
