// Draws the wizard's images (banner, grid images, program icon) at 1x and 2x into a folder:
//   tov_draw_images <folder>
// The PNG files it writes are kept in the repository; run it again after changing a picture.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&)>;

// Paints at the logical size, scaled by the factor, onto a transparent (or white) image.
bool Save(const QString& folder, const QString& name, QSize logical, const Draw& draw) {
    // Each picture is written twice, once at the logical size and once doubled with the @2x suffix
    // that Qt uses for high-density images; the first failing write stops the loop.
    for (int scale : {1, 2}) {
        QImage image(logical * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Scaling the painter lets every drawing use the same logical coordinates at both sizes.
        painter.scale(scale, scale);
        draw(painter);
        // Painting is ended before the image is saved, so every stroke is in the file.
        painter.end();
        const QString file = folder + "/" + name + (scale == 2 ? "@2x.png" : ".png");
        if (!image.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return false;
        }
    }
    return true;
}

// A check box of the grid: white or grey face, with or without a tick.
Draw CheckBox(bool locked, bool checked) {
    return [=](QPainter& p) {
        // Half-pixel coordinates put the 1-pixel border on pixel centres inside the 16-pixel grid,
        // which keeps it sharp at 1x.
        const QRectF box(2.5, 2.5, 11, 11);
        p.setPen(QPen(locked ? QColor(0xa0, 0xa0, 0xa0) : QColor(0x5a, 0x6e, 0x82), 1));
        p.setBrush(locked ? QColor(0xe4, 0xe4, 0xe4) : QColor(Qt::white));
        p.drawRoundedRect(box, 1.5, 1.5);
        if (checked) {
            QPainterPath tick;
            // The tick is a two-segment stroke: down to the bottom point, then up to the right
            // inside the box.
            tick.moveTo(4.6, 8.2);
            tick.lineTo(7.0, 10.6);
            tick.lineTo(11.6, 5.0);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(locked ? QColor(0x8c, 0x8c, 0x8c) : QColor(0x1f, 0x6f, 0xb5), 1.9,
                          Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(tick);
        }
    };
}

Draw RadioButton(bool selected) {
    return [=](QPainter& p) {
        p.setPen(QPen(QColor(0x5a, 0x6e, 0x82), 1));
        p.setBrush(Qt::white);
        // Centred in the 16-pixel square; the dot for a selected button is a filled circle of
        // about half the radius.
        p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x1f, 0x6f, 0xb5));
            p.drawEllipse(QPointF(8, 8), 2.6, 2.6);
        }
    };
}

// A handheld navigator seen from the front; the screen dark (installed) or lit (pending).
Draw Device(bool lit) {
    return [=](QPainter& p) {
        p.setPen(QPen(QColor(0x2b, 0x2f, 0x36), 1));
        p.setBrush(QColor(0x55, 0x5c, 0x66));
        // The body fills most of the 16-pixel square, and the screen sits inside it.
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 10), 2, 2);
        const QRectF screen(3.5, 5, 9, 7);
        if (lit) {
            // The lit screen has a diagonal gradient with a small line drawn on it; the dark
            // screen has a solid fill with one short line.
            QLinearGradient light(screen.topLeft(), screen.bottomRight());
            light.setColorAt(0, QColor(0xd8, 0xf3, 0xc8));
            light.setColorAt(1, QColor(0x8f, 0xd6, 0x6e));
            p.setPen(Qt::NoPen);
            p.setBrush(light);
            p.drawRect(screen);
            p.setPen(QPen(QColor(0x2e, 0x7d, 0x32), 1.1, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4.8, 10.8), QPointF(7.6, 7.4));
            p.drawLine(QPointF(7.6, 7.4), QPointF(11.2, 8.2));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x1c, 0x22, 0x2b));
            p.drawRect(screen);
            p.setPen(QPen(QColor(0x44, 0x4c, 0x58), 1));
            p.drawLine(QPointF(4.5, 6), QPointF(7, 6));
        }
    };
}

// The program icon: a map pin over a folded map, on a rounded tile.
void Icon(QPainter& p) {
    // Drawn on a 48-unit square. Banner scales this same function down, so coordinates here are
    // units, not pixels.
    QLinearGradient tile(0, 0, 0, 48);
    tile.setColorAt(0, QColor(0x1e, 0x88, 0xc8));
    tile.setColorAt(1, QColor(0x0d, 0x47, 0x7a));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);

    QPainterPath map;
    // The map zigzags along its top and bottom edges in three panels, with fold lines drawn at x
    // 19 and 29.
    map.moveTo(9, 16);
    map.lineTo(19, 12);
    map.lineTo(29, 16);
    map.lineTo(39, 12);
    map.lineTo(39, 36);
    map.lineTo(29, 40);
    map.lineTo(19, 36);
    map.lineTo(9, 40);
    map.closeSubpath();
    p.setBrush(QColor(0xf4, 0xf1, 0xe6));
    p.drawPath(map);
    p.setPen(QPen(QColor(0xc9, 0xc2, 0xa8), 1));
    p.drawLine(QPointF(19, 12), QPointF(19, 36));
    p.drawLine(QPointF(29, 16), QPointF(29, 40));
    p.setPen(QPen(QColor(0x3f, 0xa3, 0x4d), 2.2, Qt::DashLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 34), QPointF(23, 26));

    QPainterPath pin;
    pin.moveTo(27, 33);
    pin.cubicTo(22, 26, 20, 23.5, 20, 20.5);
    // The arc runs from the left point over the top to the right point of a circle centred at (27,
    // 20.5), and the two curves close the pin at its tip (27, 33).
    pin.arcTo(QRectF(20, 13.5, 14, 14), 180, -180);
    pin.cubicTo(34, 23.5, 32, 26, 27, 33);
    p.setPen(QPen(QColor(0x8e, 0x1b, 0x10), 1));
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    p.drawPath(pin);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(27, 20.5), 2.6, 2.6);
}

// The banner: sky gradient with a route over stylised hills, the product's name at the left.
// Its right part is plain, so the banner widget can stretch it with the edge colour.
void Banner(QPainter& p, QSize size) {
    // Apart from the icon and text positions, every shape is placed as a fraction of the width and
    // height, so the picture follows the size it is given.
    const qreal w = size.width(), h = size.height();
    QLinearGradient sky(0, 0, w, 0);
    sky.setColorAt(0, QColor(0x0d, 0x47, 0x7a));
    sky.setColorAt(0.55, QColor(0x1e, 0x88, 0xc8));
    sky.setColorAt(1, QColor(0x4f, 0xb3, 0xe8));
    p.fillRect(QRectF(0, 0, w, h), sky);

    QPainterPath hills;
    hills.moveTo(w * 0.42, h);
    hills.cubicTo(w * 0.55, h * 0.45, w * 0.66, h * 0.55, w * 0.74, h * 0.7);
    hills.cubicTo(w * 0.82, h * 0.35, w * 0.92, h * 0.4, w, h * 0.62);
    hills.lineTo(w, h);
    hills.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawPath(hills);

    QPainterPath route;
    route.moveTo(w * 0.50, h * 0.86);
    route.cubicTo(w * 0.60, h * 0.30, w * 0.70, h * 0.95, w * 0.80, h * 0.45);
    route.cubicTo(w * 0.85, h * 0.22, w * 0.90, h * 0.40, w * 0.93, h * 0.32);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 200), 2.2, Qt::DashLine, Qt::RoundCap));
    p.drawPath(route);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    p.drawEllipse(QPointF(w * 0.93, h * 0.32), 4.5, 4.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(w * 0.50, h * 0.86), 3.2, 3.2);

    p.save();
    // Scaling 48 units by 44/48 gives a 44-pixel icon; with a banner height of 62 it starts (62 -
    // 44) / 2 = 9 pixels down, which centres it.
    p.translate(14, (h - 44) / 2);
    p.scale(44.0 / 48.0, 44.0 / 48.0);
    Icon(p);
    p.restore();

    QFont title("DejaVu Sans", 1);
    // Pixel size overrides the point size given in the constructor. At height 62 the title is 22
    // pixels and the subtitle 12.
    title.setPixelSize(int(h * 0.36));
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    // The text starts at x 68, right of the icon, which spans 14 to 58. The title sits on the line
    // at 62% of the height and the subtitle hangs below it.
    p.drawText(QRectF(68, 0, w, h * 0.62), Qt::AlignLeft | Qt::AlignBottom, "Quorva");
    QFont subtitle("DejaVu Sans", 1);
    subtitle.setPixelSize(int(h * 0.2));
    p.setFont(subtitle);
    p.setPen(QColor(255, 255, 255, 215));
    p.drawText(QRectF(69, h * 0.62, w, h * 0.38), Qt::AlignLeft | Qt::AlignTop,
               "GPS Navigation");
}

}  // namespace

int main(int argc, char** argv) {
    // The application object is created before any painting, since text drawing needs fonts from
    // it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tov_draw_images <folder>\n");
        // Exit code 2 means wrong usage, 1 a failed write, and 0 success.
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const QSize grid(16, 16);
    const QSize banner(600, 62);
    const bool ok =
        Save(folder, "grid_locked_unchecked", grid, CheckBox(true, false)) &&
        Save(folder, "grid_unchecked", grid, CheckBox(false, false)) &&
        Save(folder, "grid_locked_checked", grid, CheckBox(true, true)) &&
        Save(folder, "grid_checked", grid, CheckBox(false, true)) &&
        Save(folder, "grid_radio_off", grid, RadioButton(false)) &&
        Save(folder, "grid_radio_on", grid, RadioButton(true)) &&
        Save(folder, "grid_device_installed", grid, Device(false)) &&
        Save(folder, "grid_device_pending", grid, Device(true)) &&
        Save(folder, "tovwizard", QSize(48, 48), Icon) &&
        Save(folder, "banner", banner, [&](QPainter& p) { Banner(p, banner); });
    return ok ? 0 : 1;
}
