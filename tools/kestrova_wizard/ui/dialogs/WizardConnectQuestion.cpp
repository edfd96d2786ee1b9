#include "tools/kestrova_wizard/ui/dialogs/WizardConnectQuestion.h"

#include <QApplication>
#include <QThread>

#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/shared/OffThread.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

// The device work runs off the user-interface thread; the cursor and the question are that
// thread's, reached by a blocking queued call.
// The cursor need not wait for that thread: a plain queued call, so a device operation on a
// service thread never waits for a user-interface thread that waits for it.
void WizardConnectQuestion::BeginWait() {
    _Later([waits = waits_] {
        ++*waits;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    });
}

void WizardConnectQuestion::EndWait() {
    _Later([waits = waits_] {
        if (*waits == 0) return;
        --*waits;
        QApplication::restoreOverrideCursor();
    });
}

void WizardConnectQuestion::_Later(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(app, call, Qt::QueuedConnection);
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
