/*
 * Runs step 1 and maps its result: Back and Cancel map directly, and any other result counts as
 * confirmed. Only a cancel with quitOnCancel shows the failed-installation window (in install-only
 * runs) and asks to quit.
 */
#include "tools/kestrova_wizard/ui/steps/RunTargetChoice.h"

#include <QCoreApplication>

#include "tools/kestrova_wizard/ui/dialogs/InstFailedDialog.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep1.h"

namespace kestrova_wizard::ui {

TargetChoiceResult RunTargetChoice(const TargetChoiceOptions& options, QWidget* parent) {
    DlgInstStep1 step1(options.context, parent);
    const int result = step1.Run();
    if (result == WizardDialog::kBack) return TargetChoiceResult::kBack;
    if (result != WizardDialog::kCancel) return TargetChoiceResult::kConfirmed;
    if (options.quitOnCancel) {
        if (options.installOnly) {
            InstFailedDialog failed(parent);
            failed.exec();
        }
        if (options.requestQuit) {
            options.requestQuit();
        } else {
            // The call is queued, so the quit runs once control is back in the event loop, after
            // this function has returned.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
    }
    return TargetChoiceResult::kCancelled;
}

}  // namespace kestrova_wizard::ui
