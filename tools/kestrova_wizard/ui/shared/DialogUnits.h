#pragma once

// Dialog units of the templates in pixels of a font: a quarter of the average character width
// across, an eighth of the character height down. Sizes taken from the templates keep their
// proportions at any font size and scale factor.

#include <QFont>
#include <QSize>

namespace kestrova_wizard::ui {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const { return (units * averageWidth_ + 2) / 4; }
    int Y(int units) const { return (units * height_ + 4) / 8; }
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }

private:
    int averageWidth_;
    int height_;
};

}  // namespace kestrova_wizard::ui
