#include "tools/kestrova_wizard/ui/dialogs/InstResultDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

InstResultDialog::InstResultDialog(const char* installKey, const char* uninstallKey,
                                   QWidget* parent)
    : WizardDialog(WithBanner::kYes, parent), installKey_(installKey), uninstallKey_(uninstallKey) {
    result_ = new QLabel(this);  // owned by the dialog (Qt parent)
    result_->setObjectName("resultLabel");
    result_->setWordWrap(true);
    result_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont larger = result_->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.15);
    result_->setFont(larger);
    Body()->addSpacing(fontMetrics().height());
    Body()->addWidget(result_);
    Body()->addStretch(1);

    close_ = AddButton("closeButton");
    close_->setText(Text("BTN_CLOSE"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, [this] { done(kDone); });
    SetUninstall(false);
}

void InstResultDialog::SetUninstall(bool uninstall) {
    uninstall_ = uninstall;
    result_->setText(Text(uninstall ? uninstallKey_ : installKey_));
}

}  // namespace kestrova_wizard::ui
