#include "tools/kestrova_wizard/ui/shared/DialogUnits.h"

#include <QFontMetrics>

namespace kestrova_wizard::ui {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average over the Latin letters, rounded as the templates' own system measures it.
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    averageWidth_ = (letters / 26 + 1) / 2;
    height_ = metrics.height();
}

}  // namespace kestrova_wizard::ui
