/*
 * Shows the first target step, a choice between a memory card and the connected device, and chains
 * to the second step. Run loops over exec: Next (result 4) builds a DlgInstStep2 for the chosen
 * kind, whose Back shows this step again, while cancel and done pass on as 2 and 3. Each show asks
 * the lister again whether the remote API is available and enables the device choice only then.
 * The card is checked by default on the first show only.
 */
#include "tools/kestrova_wizard/ui/steps/DlgInstStep1.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/shared/DialogUnits.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep2.h"
#include "tools/kestrova_wizard/ui/steps/TargetLister.h"

namespace kestrova_wizard::ui {

DlgInstStep1::DlgInstStep1(const TargetChoiceContext& context, QWidget* parent)
    : WizardDialog(WithBanner::kYes, parent), context_(context) {
    setObjectName("dlgInstStep1");
    const DialogUnits units(font());
    // Children belong to the dialog (Qt parent ownership).
    question_ = new QLabel(Text("DLG_IS1_INSTTYPE"), this);
    question_->setObjectName("questionLabel");
    question_->setWordWrap(true);
    QFont bold = question_->font();
    bold.setBold(true);
    question_->setFont(bold);

    card_ = new QRadioButton(this);
    card_->setObjectName("cardRadio");
    cardLabel_ = new QLabel(Text("DLG_IS1_CARD"), this);
    cardLabel_->setObjectName("cardLabel");
    cardLabel_->installEventFilter(this);  // a click on the text chooses the card too
    // The button has no text of its own: screen readers take the label's.
    card_->setAccessibleName(cardLabel_->text());
    device_ = new QRadioButton(Text("DLG_IS1_DEVICE"), this);
    device_->setObjectName("deviceRadio");
    // Stays disabled until showEvent has asked the lister.
    device_->setEnabled(false);
    remoteApiRequired_ = new QLabel(Text("DLG_IS1_AS_REQ"), this);
    remoteApiRequired_->setObjectName("remoteApiRequiredLabel");
    remoteApiRequired_->setWordWrap(true);
    remoteApiRequired_->hide();

    auto* choices = new QGridLayout;
    choices->setContentsMargins(units.X(10), units.Y(6), 0, 0);
    choices->setVerticalSpacing(units.Y(6));
    choices->setColumnStretch(1, 1);
    choices->addWidget(card_, 0, 0);
    choices->addWidget(cardLabel_, 0, 1);
    choices->addWidget(device_, 1, 0, 1, 2);
    choices->addWidget(remoteApiRequired_, 2, 0, 1, 2);

    Body()->addSpacing(units.Y(4));
    Body()->addWidget(question_);
    Body()->addLayout(choices);
    Body()->addStretch(1);

    back_ = AddButton("backButton");
    back_->setText(Text("BTN_BACK"));
    back_->setAutoDefault(false);
    next_ = AddButton("nextButton");
    next_->setText(Text("BTN_NEXT"));
    next_->setDefault(true);
    connect(back_, &QPushButton::clicked, this, [this] { done(kBack); });
    connect(next_, &QPushButton::clicked, this, [this] { done(kNext); });
}

bool DlgInstStep1::DeviceChosen() const { return device_->isChecked(); }

void DlgInstStep1::showEvent(QShowEvent* event) {
    const bool remoteApi = context_.lister->RemoteApiAvailable();
    device_->setEnabled(remoteApi);
    remoteApiRequired_->setVisible(!remoteApi);
    // Only the first show sets the defaults, so coming back from step two keeps the kind the user
    // picked.
    if (firstShow_) {
        firstShow_ = false;
        card_->setChecked(true);
        // Back is visible only when the context carries a nonzero required size.
        back_->setVisible(context_.required != 0);
    }
    WizardDialog::showEvent(event);
}

bool DlgInstStep1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cardLabel_ && event->type() == QEvent::MouseButtonRelease) {
        card_->setChecked(true);
        card_->setFocus();
        // Returning true consumes the release, so the label handles it no further.
        return true;
    }
    return WizardDialog::eventFilter(watched, event);
}

int DlgInstStep1::Run() {
    for (;;) {
        const int result = exec();
        // Ended any other way (the program's quit request) counts as done.
        if (result != kNext) return result == kBack || result == kCancel ? result : kDone;
        // The second step is built only after this window has closed; its constructor already
        // builds the list, which for a device means connecting. It is a sibling under the same
        // parent, not a child of this step.
        DlgInstStep2 step2(DeviceChosen(), context_, parentWidget());
        const int chosen = step2.Run();
        // Back from step two reopens this step; DeviceChosen still holds the earlier pick because
        // the radios are only set on the first show.
        if (chosen == kBack) continue;
        return chosen == kCancel ? kCancel : kDone;
    }
}

void DlgInstStep1::reject() {
    // When the context asks before closing, a No keeps the step open; otherwise it ends with 2.
    if (context_.AsksBeforeClosing() && !AskYesNo(this, "MB_CAP_TOV", "MB_TEXT_Q_INSTEND")) return;
    done(kCancel);
}

}  // namespace kestrova_wizard::ui
