#include "tools/kestrova_wizard/ui/dialogs/WizardConnectQuestion.h"

#include <QApplication>

#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/shared/OffThread.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

// The device work runs off the user-interface thread; the cursor and the question are that
// thread's, reached by a blocking queued call.
void WizardConnectQuestion::BeginWait() {
    OnUiThread([this] {
        ++waits_;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    });
}

void WizardConnectQuestion::EndWait() {
    OnUiThread([this] {
        if (waits_ == 0) return;
        --waits_;
        QApplication::restoreOverrideCursor();
    });
}

bool WizardConnectQuestion::TryAgain() {
    bool again = false;
    OnUiThread([&again] {
        // The question is answered with the ordinary pointer, whatever the connecting shows.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        again = Questions::Current().Ask(QApplication::activeWindow(), QMessageBox::Warning,
                                         Text("MB_CAP_ERRCONNDEV"), Text("MB_TEXT_ERRCONNDEV"),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
                QMessageBox::Yes;
        QApplication::restoreOverrideCursor();
    });
    return again;
}

}  // namespace kestrova_wizard::ui
