#pragma once

#include <QString>

namespace kestrova_wizard::ui {

inline constexpr double kMegabyte = 1024.0 * 1024.0;

// A size as the windows show it: "12.34 MB".
inline QString MegabytesText(double bytes) {
    return QString::number(bytes / kMegabyte, 'f', 2) + QStringLiteral(" MB");
}

}  // namespace kestrova_wizard::ui
