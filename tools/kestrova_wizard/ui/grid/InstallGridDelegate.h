#pragma once

#include <QIcon>
#include <QStyledItemDelegate>
#include <array>

namespace kestrova_wizard::ui {

class InstallGrid;

// Draws a grid row as the grid wants it: in the name column the check image (a white or grey
// box, with or without a tick) and the row's icon before the text, locked rows in grey, and
// thin grid lines; a click on the check image toggles the row.
class InstallGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kImageSize = 16;

    explicit InstallGridDelegate(InstallGrid* grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the check image of a row of the name column is drawn.
    static QRect CheckRect(const QRect& cell);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    InstallGrid* const grid_;
    std::array<QIcon, 8> images_;
};

}  // namespace kestrova_wizard::ui
