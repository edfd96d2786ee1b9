/*
 * Builds the common frame of the wizard's dialogs. The constructor lays out an optional banner, a
 * body layout that subclasses fill through Body(), and a button row that AddButton appends to.
 * Every margin and the 343 by 220 size are dialog units of the dialog's font, so they scale with
 * that font. showEvent defers OnFirstShown to a queued call on the first show only.
 */
#include "tools/kestrova_wizard/ui/shared/WizardDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "tools/kestrova_wizard/ui/shared/Banner.h"
#include "tools/kestrova_wizard/ui/shared/DialogUnits.h"
#include "tools/kestrova_wizard/ui/shared/Images.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

WizardDialog::WizardDialog(WithBanner banner, QWidget* parent) : QDialog(parent) {
    setWindowTitle(kWindowTitle);
    LoadImages();
    setWindowIcon(QIcon(kProgramIcon));
    const DialogUnits units(font());

    // Children belong to the dialog (Qt parent ownership).
    auto* outer = new QVBoxLayout(this);
    // Left, top and right are zero so the banner reaches the window's edges; the body and button
    // rows add their own side margins.
    outer->setContentsMargins(0, 0, 0, units.Y(7));
    outer->setSpacing(units.Y(7));
    if (banner == WithBanner::kYes) outer->addWidget(new Banner(this));

    body_ = new QVBoxLayout;
    // Without a banner the body gets a top margin of 7 units instead, so its first widget does not
    // touch the window's top edge.
    body_->setContentsMargins(units.X(14), banner == WithBanner::kYes ? 0 : units.Y(7),
                              units.X(14), 0);
    body_->setSpacing(units.Y(4));
    outer->addLayout(body_, 1);

    buttons_ = new QHBoxLayout;
    buttons_->setContentsMargins(units.X(7), 0, units.X(7), 0);
    // The stretch comes first, so every button added later by AddButton lines up at the right end.
    buttons_->addStretch(1);
    outer->addLayout(buttons_);

    resize(units.Size(343, 220));
}

QPushButton* WizardDialog::AddButton(const char* objectName) {
    auto* button = new QPushButton(this);
    button->setObjectName(objectName);
    const DialogUnits units(font());
    button->setMinimumWidth(units.X(50));
    buttons_->addWidget(button);
    return button;
}

void WizardDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Later shows, such as a repeated exec of the same dialog, return here, so OnFirstShown runs
    // at most once per dialog object.
    if (shown_) return;
    shown_ = true;
    // Queued, so that the window is on screen and painted before the work starts.
    QMetaObject::invokeMethod(this, [this] { OnFirstShown(); }, Qt::QueuedConnection);
}

}  // namespace kestrova_wizard::ui
