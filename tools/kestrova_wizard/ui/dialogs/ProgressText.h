#pragma once

// The progress line of the download and installation dialogs:
//   "312 of 661 MB · 4.2 MB/s · about 2 minutes left"
// in the window language, the sizes in the unit of the total as the grid chooses it (GB above
// 1024 MB).

#include <QString>
#include <cstdint>
#include <optional>

namespace kestrova_wizard::ui {

// "850 MB", "7.3 GB", "0.5 MB": one size as people read it.
QString HumanSize(uint64_t bytes);
// "312 of 661 MB", "1.3 of 2.5 GB".
QString DoneOfTotalText(uint64_t done, uint64_t total);
// "4.2 MB/s", "850 KB/s".
QString SpeedText(double bytesPerSecond);
// "less than a minute left", "about 2 minutes left", "about 1 h 20 min left".
QString TimeLeftText(int64_t seconds);
// The three joined by " · "; the speed and the time left only when known.
QString ProgressLine(uint64_t done, uint64_t total, std::optional<double> bytesPerSecond,
                     std::optional<int64_t> secondsLeft);

}  // namespace kestrova_wizard::ui
