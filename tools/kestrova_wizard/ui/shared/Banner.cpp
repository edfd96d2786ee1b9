/*
 * Draws a resource picture across the top of a window, with a two-pixel etched line under it. The
 * height is fixed at the templates' 33 dialog units plus the two line pixels, while the width
 * stretches. The picture is scaled to cover its area and whatever overflows is clipped.
 */
#include "tools/kestrova_wizard/ui/shared/Banner.h"

#include <QPainter>

#include "tools/kestrova_wizard/ui/shared/DialogUnits.h"
#include "tools/kestrova_wizard/ui/shared/Images.h"

namespace kestrova_wizard::ui {
namespace {

constexpr int kHeightUnits = 33;  // the templates' banner height
constexpr int kWidthUnits = 343;

}  // namespace

// The comma expression registers the resources before image_ is loaded from them.
Banner::Banner(QWidget* parent) : QWidget(parent), image_((LoadImages(), ":/images/banner.png")) {
    setObjectName("banner");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Banner::sizeHint() const {
    const DialogUnits units(font());
    return {units.X(kWidthUnits), units.Y(kHeightUnits) + 2};
}

// A minimum width of 0 lets layouts shrink the banner sideways, while its height never shrinks.
QSize Banner::minimumSizeHint() const { return {0, sizeHint().height()}; }

void Banner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int imageHeight = height() - 2;
    // Asks for the largest size up to 4096 square, which keeps the picture's native proportions.
    const QSize native = image_.actualSize(QSize(4096, 4096));
    if (!native.isEmpty()) {
        // Fills the width, keeping the proportions; what does not fit is cut off centred.
        const QSize shown = native.scaled(width(), imageHeight, Qt::KeepAspectRatioByExpanding);
        // For a 400×60 picture in a 600×50 area, shown is 600×90 and y is (50−90)/2 = −20, so 20
        // rows are cut at the top and at the bottom; horizontally the picture starts at the left
        // edge.
        const QRect target(0, (imageHeight - shown.height()) / 2, shown.width(), shown.height());
        painter.setClipRect(0, 0, width(), imageHeight);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, image_.pixmap(shown, devicePixelRatioF()));
        painter.setClipping(false);
    }
    // The etched line: a dark and a light line.
    painter.setPen(palette().color(QPalette::Mid));
    // The two lines fill the last two rows that sizeHint added to the height.
    painter.drawLine(0, imageHeight, width(), imageHeight);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, imageHeight + 1, width(), imageHeight + 1);
}

}  // namespace kestrova_wizard::ui
