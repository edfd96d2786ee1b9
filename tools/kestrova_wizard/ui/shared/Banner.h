#pragma once

#include <QIcon>
#include <QWidget>

namespace kestrova_wizard::ui {

// The picture across the top of the wizard's windows, with an etched line under it.
class Banner : public QWidget {
    Q_OBJECT
public:
    explicit Banner(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon image_;
};

}  // namespace kestrova_wizard::ui
