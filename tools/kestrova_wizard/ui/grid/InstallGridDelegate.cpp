/*
 * Paints the rows of the install grid and turns clicks on the name column's check image into row
 * toggles. paint reads the check state and the grid's locked, checkable and icon roles from the
 * model. In the name column it lays out, left to right, the background, the check image, the row
 * icon and the elided text. Other columns get the style's normal drawing, greyed when the row's
 * name cell is locked. sizeHint reserves room for both images, and editorEvent hit-tests with the
 * same CheckRect that paint draws into, so the clickable area always matches the drawn box.
 */
#include "tools/kestrova_wizard/ui/grid/InstallGridDelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"
#include "tools/kestrova_wizard/ui/shared/Images.h"

namespace kestrova_wizard::ui {
namespace {

// Pixel spacing around each image and the text. paint, sizeHint and CheckRect all use it, so
// changing it moves the drawing and the hit area together.
constexpr int kGap = 2;

// Resource paths listed in the order of InstallGrid's image indices. The constructor loads path i
// into images_[i], and paint indexes images_ by those indices, so this order must match them and
// the list must hold at least as many entries as images_.
const char* const kImageFiles[] = {
    ":/images/grid_locked_unchecked.png", ":/images/grid_unchecked.png",
    ":/images/grid_locked_checked.png",   ":/images/grid_checked.png",
    ":/images/grid_radio_off.png",        ":/images/grid_radio_on.png",
    ":/images/grid_device_installed.png", ":/images/grid_device_pending.png",
};

// Chooses one of the four check images from the check state and the locked flag. A partially
// checked cell counts as unchecked, since only Qt::Checked compares equal.
int CheckImageOf(const QModelIndex& index) {
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const bool locked = index.data(InstallGrid::kLockedRole).toBool();
    if (locked) return checked ? InstallGrid::kImageLockedChecked : InstallGrid::kImageLockedUnchecked;
    return checked ? InstallGrid::kImageChecked : InstallGrid::kImageUnchecked;
}

}  // namespace

InstallGridDelegate::InstallGridDelegate(InstallGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {
    LoadImages();
    // Fills images_ by position; the loop runs to images_'s size and reads kImageFiles with the
    // same index.
    for (size_t i = 0; i < images_.size(); ++i) images_[i] = QIcon(kImageFiles[i]);
}

// Places the image one gap from the cell's left edge and centres it vertically. For example, a
// cell at left 0, top 20, height 24 gives a 16-pixel square at (2, 24).
QRect InstallGridDelegate::CheckRect(const QRect& cell) {
    return QRect(cell.left() + kGap, cell.top() + (cell.height() - kImageSize) / 2, kImageSize,
                 kImageSize);
}

void InstallGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Clearing the check indicator keeps the style from drawing its own box, because the check
    // image is painted by hand below.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    if (index.column() == InstallGrid::kNameColumn) {
        QRect text = opt.rect;
        const bool checkable = index.data(InstallGrid::kCheckableRole).toBool();
        // -1 stands for a row without an icon role; values outside images_ are skipped by the
        // range check below as well.
        const int icon = index.data(InstallGrid::kIconRole).isValid()
                             ? index.data(InstallGrid::kIconRole).toInt()
                             : -1;
        // Background and selection first, then the images, then the text after them.
        QStyleOptionViewItem background = opt;
        // With text, icon and decoration cleared, the style paints only the panel and selection
        // state, leaving the space free for the hand-drawn parts.
        background.text.clear();
        background.icon = QIcon();
        background.features &= ~QStyleOptionViewItem::HasDecoration;
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        if (checkable) {
            const QRect check = CheckRect(opt.rect);
            images_[static_cast<size_t>(CheckImageOf(index))].paint(painter, check);
            // Text starts one gap after the image. With the cell at left 0 the image spans 2..17,
            // so text starts at 20; an icon then spans 22..37, text moves to 40, and adjust adds
            // one more gap to reach 42.
            text.setLeft(check.right() + 1 + kGap);
        }
        if (icon >= 0 && icon < static_cast<int>(images_.size())) {
            const QRect iconRect(text.left() + kGap, opt.rect.top() + (opt.rect.height() - kImageSize) / 2,
                                 kImageSize, kImageSize);
            images_[static_cast<size_t>(icon)].paint(painter, iconRect);
            text.setLeft(iconRect.right() + 1 + kGap);
        }
        text.adjust(kGap, 0, -kGap, 0);
        const bool selected = opt.state & QStyle::State_Selected;
        // Locked rows take their text colour from the disabled group, so they read grey whether
        // selected or not.
        QPalette::ColorGroup group = index.data(InstallGrid::kLockedRole).toBool()
                                         ? QPalette::Disabled
                                         : QPalette::Normal;
        painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText
                                                          : QPalette::Text));
        painter->setFont(opt.font);
        // Eliding to the remaining width ends long names with an ellipsis instead of running into
        // the next column.
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, text.width()));
    } else {
        // Other columns take the lock from the name column of the same row, so a locked row is
        // grey across its whole width.
        if (index.siblingAtColumn(InstallGrid::kNameColumn).data(InstallGrid::kLockedRole).toBool()) {
            opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Disabled, QPalette::Text));
        }
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }

    // Grid lines under and right of every cell.
    painter->save();
    // The lines are drawn on the whole cell after everything else, so they sit over the
    // background. save and restore keep this pen from reaching later painting.
    painter->setPen(opt.palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
}

QSize InstallGridDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.column() == InstallGrid::kNameColumn) {
        // Adds room for two images, each with a gap on both sides: 2 * (16 + 2 * 2) = 40 pixels,
        // whether or not the row shows them.
        size.rwidth() += 2 * (kImageSize + 2 * kGap);
    }
    // At least 16 + 2 * 2 = 20 pixels high, so an image and its gaps always fit.
    size.setHeight(std::max(size.height(), kImageSize + 2 * kGap));
    return size;
}

bool InstallGridDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                      const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    // Returning false hands every other column and event type to the view's default handling, such
    // as selection and keys.
    if (index.column() != InstallGrid::kNameColumn) return false;
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Only left clicks inside the drawn check image count. A click on the text falls through and
    // just selects the row.
    if (mouse->button() != Qt::LeftButton || !CheckRect(option.rect).contains(mouse->position().toPoint())) {
        return false;
    }
    // A double click on the box is two toggles' worth of clicks: take only the releases.
    if (event->type() == QEvent::MouseButtonRelease) {
        // ToggleRow decides whether the row may change, and it refuses locked rows. The event is
        // consumed either way.
        grid_->ToggleRow(grid_->RowAt(index));
    }
    // Returning true for the double click as well keeps the view from handling that event any
    // further.
    return true;
}

}  // namespace kestrova_wizard::ui
