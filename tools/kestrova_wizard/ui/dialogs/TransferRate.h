#pragma once

// The speed of a transfer over the last few seconds and the time it still needs, from the
// bytes done at moments the caller reports. The time left is given only once the window has
// enough samples to be stable, so it does not jump about at the start.
//
//   TransferRate rate;
//   rate.Add(elapsedMs, done);
//   if (auto speed = rate.BytesPerSecond()) ...;
//   if (auto left = rate.SecondsLeft(total)) ...;

#include <cstdint>
#include <deque>
#include <optional>

namespace kestrova_wizard::ui {

class TransferRate {
public:
    static constexpr int64_t kWindowMs = 5000;      // the sliding window
    static constexpr int64_t kMinSpanMs = 1000;     // a speed needs at least this span
    static constexpr int64_t kStableSpanMs = 3000;  // the time left needs this span

    // `ms` grows (a monotonic clock); `done` going back (a restarted count) starts over.
    void Add(int64_t ms, uint64_t done);
    void Reset() { samples_.clear(); }

    std::optional<double> BytesPerSecond() const;
    std::optional<int64_t> SecondsLeft(uint64_t total) const;

private:
    struct Sample {
        int64_t ms;
        uint64_t done;
    };
    int64_t _Span() const;
    std::deque<Sample> samples_;
};

}  // namespace kestrova_wizard::ui
