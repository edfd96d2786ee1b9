/*
 * Keeps time and bytes-done samples trimmed to a five-second window. The speed is the bytes
 * between the first and last sample over their span, and the time left is the bytes still to do at
 * that speed, rounded up.
 */
#include "tools/kestrova_wizard/ui/dialogs/TransferRate.h"

#include <cmath>

namespace kestrova_wizard::ui {

void TransferRate::Add(int64_t ms, uint64_t done) {
    // A count or a clock that goes back drops all history.
    if (!samples_.empty() && (done < samples_.back().done || ms < samples_.back().ms)) {
        samples_.clear();
    }
    samples_.push_back({ms, done});
    // Keep one sample at or before the window's start, so the span covers the whole window.
    while (samples_.size() > 2 && samples_[1].ms <= ms - kWindowMs) samples_.pop_front();
}

int64_t TransferRate::_Span() const {
    return samples_.size() < 2 ? 0 : samples_.back().ms - samples_.front().ms;
}

std::optional<double> TransferRate::BytesPerSecond() const {
    const int64_t span = _Span();
    if (span < kMinSpanMs) return std::nullopt;
    const double bytes = static_cast<double>(samples_.back().done - samples_.front().done);
    return bytes * 1000.0 / static_cast<double>(span);
}

std::optional<int64_t> TransferRate::SecondsLeft(uint64_t total) const {
    if (_Span() < kStableSpanMs) return std::nullopt;
    const auto speed = BytesPerSecond();
    if (!speed || *speed <= 0.0) return std::nullopt;
    const uint64_t done = samples_.back().done;
    const double left = done >= total ? 0.0 : static_cast<double>(total - done);
    return static_cast<int64_t>(std::ceil(left / *speed));
}

}  // namespace kestrova_wizard::ui
