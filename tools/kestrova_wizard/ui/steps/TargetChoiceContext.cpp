/*
 * Closing a step asks first when no main window is given or while it is still hidden.
 */
#include "tools/kestrova_wizard/ui/steps/TargetChoiceContext.h"

#include <QWidget>

namespace kestrova_wizard::ui {

bool TargetChoiceContext::AsksBeforeClosing() const {
    return !mainWindow || !mainWindow->isVisible();
}

}  // namespace kestrova_wizard::ui
