/*
 * Builds a frameless, always-on-top splash window that holds one wrapped, centred message inside a
 * raised panel, and gets it on screen before blocking work starts. The constructor lays the
 * widgets out in dialog units. ShowNow then sizes, centres and paints the window, so callers
 * construct it first and call ShowNow just before the blocking step.
 */
#include "tools/kestrova_wizard/ui/dialogs/ConnDevSplashDlg.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "tools/kestrova_wizard/ui/shared/DialogUnits.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

ConnDevSplashDlg::ConnDevSplashDlg(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint) {
    setObjectName("connDevSplash");
    // Units come from the dialog's own font, so the margins and the 172 by 65 minimum grow and
    // shrink with the font.
    const DialogUnits units(font());
    // Children belong to the dialog (Qt parent ownership). A raised frame stands in for the
    // missing title bar.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);
    outer->addWidget(frame);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(units.X(10), units.Y(10), units.X(10), units.Y(10));
    message_ = new QLabel(Text("SPLASH_CONNDEV_1"), frame);
    message_->setObjectName("message");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    cancel_ = new QPushButton(Text("BTN_CANCEL"), this);
    cancel_->setObjectName("cancelButton");
    cancel_->hide();
    setMinimumSize(units.Size(172, 65));
    resize(units.Size(172, 65));
}

void ConnDevSplashDlg::ShowNow() {
    // The size is settled before centring because rect() must hold the laid-out size; centring
    // first would place the window by its old size.
    adjustSize();
    // Without a primary screen the window keeps the position it already has and is still shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
    show();
    raise();
    activateWindow();
    repaint();
    // Let the window system map and draw it before the caller blocks.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace kestrova_wizard::ui
