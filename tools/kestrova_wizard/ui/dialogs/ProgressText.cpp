/*
 * Formats the sizes, speed and remaining time of a progress line. The total decides the unit for
 * both sizes, the speed switches between KB/s and MB/s, and the remaining time picks a translated
 * text by hours or by the plural form of the minutes.
 */
#include "tools/kestrova_wizard/ui/dialogs/ProgressText.h"

#include <cmath>

#include "tools/kestrova_wizard/ui/shared/SizeText.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {
namespace {

constexpr double kGigabyte = 1024.0 * kMegabyte;

// Whole numbers where a decimal says nothing useful, one decimal for small amounts.
QString Amount(double value) {
    // Zero and values of 10 or more get no decimal: 312 gives "312", 5 gives "5.0" and 0.5 gives
    // "0.5".
    return QString::number(value, 'f', value >= 10.0 || value == 0.0 ? 0 : 1);
}

}  // namespace

QString HumanSize(uint64_t bytes) {
    const double megabytes = static_cast<double>(bytes) / kMegabyte;
    // Only sizes strictly above 1024 MB switch to GB, so exactly 1024 MB shows as "1024 MB".
    if (megabytes > 1024.0) return QString::number(megabytes / 1024.0, 'f', 1) + " GB";
    return Amount(megabytes) + " MB";
}

QString DoneOfTotalText(uint64_t done, uint64_t total) {
    // Both numbers take the total's unit, so 1536 of 3072 MB reads "1.5 of 3.0 GB" and 100 of 9000
    // MB reads "0.1 of 8.8 GB".
    const bool gigabytes = static_cast<double>(total) / kMegabyte > 1024.0;
    const double unit = gigabytes ? kGigabyte : kMegabyte;
    const QString suffix = gigabytes ? QStringLiteral(" GB") : QStringLiteral(" MB");
    const int decimals = gigabytes ? 1 : -1;
    auto shown = [&](uint64_t bytes) {
        const double value = static_cast<double>(bytes) / unit;
        return decimals < 0 ? Amount(value) : QString::number(value, 'f', decimals);
    };
    return Text("DLG_PROG_OF").arg(shown(done), shown(total) + suffix);
}

QString SpeedText(double bytesPerSecond) {
    if (bytesPerSecond >= kMegabyte) return Amount(bytesPerSecond / kMegabyte) + " MB/s";
    // Below 1 MB/s the speed is shown in whole KB/s, rounded: 300 × 1024 bytes per second gives
    // "300 KB/s".
    return QString::number(std::lround(bytesPerSecond / 1024.0)) + " KB/s";
}

QString TimeLeftText(int64_t seconds) {
    if (seconds < 60) return Text("DLG_PROG_LEFT_SEC");
    // Rounds to the nearest minute. For example, 125 s gives 2, 61 s gives 1, and 7500 s gives 125
    // minutes, shown as 2 h 5 min.
    const int64_t minutes = (seconds + 30) / 60;
    if (minutes >= 60) {
        return Text("DLG_PROG_LEFT_HOURS")
            .arg(QString::number(minutes / 60), QString::number(minutes % 60));
    }
    // The plural forms of the languages the wizard speaks: 1, 2 to 4, 5 and more.
    const char* key = minutes == 1   ? "DLG_PROG_LEFT_MIN1"
                      : minutes <= 4 ? "DLG_PROG_LEFT_MIN2"
                                     : "DLG_PROG_LEFT_MIN5";
    return minutes == 1 ? Text(key) : Text(key).arg(minutes);
}

QString ProgressLine(uint64_t done, uint64_t total, std::optional<double> bytesPerSecond,
                     std::optional<int64_t> secondsLeft) {
    static const QString separator = QStringLiteral(" \u00b7 ");
    QString line = DoneOfTotalText(done, total);
    if (bytesPerSecond && *bytesPerSecond > 0.0) line += separator + SpeedText(*bytesPerSecond);
    // Once done reaches total, no time left is added, whatever secondsLeft says.
    if (secondsLeft && done < total) line += separator + TimeLeftText(*secondsLeft);
    return line;
}

}  // namespace kestrova_wizard::ui
