#include "tools/kestrova_wizard/ui/dialogs/WizardConnectQuestion.h"

#include <QApplication>

#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

void WizardConnectQuestion::BeginWait() {
    ++waits_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void WizardConnectQuestion::EndWait() {
    if (waits_ == 0) return;
    --waits_;
    QApplication::restoreOverrideCursor();
}

bool WizardConnectQuestion::TryAgain() {
    // The question is answered with the ordinary pointer, whatever the connecting shows.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool again = Questions::Current().Ask(
                           QApplication::activeWindow(), QMessageBox::Warning,
                           Text("MB_CAP_ERRCONNDEV"), Text("MB_TEXT_ERRCONNDEV"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
                       QMessageBox::Yes;
    QApplication::restoreOverrideCursor();
    return again;
}

}  // namespace kestrova_wizard::ui
