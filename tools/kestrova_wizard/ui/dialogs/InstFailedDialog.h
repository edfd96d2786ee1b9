#pragma once

#include "tools/kestrova_wizard/ui/dialogs/InstResultDialog.h"

namespace kestrova_wizard::ui {

// Closes a failed installation ("DLG_IFAIL_1") or uninstallation ("DLG_UIFAIL_1").
class InstFailedDialog : public InstResultDialog {
    Q_OBJECT
public:
    explicit InstFailedDialog(QWidget* parent = nullptr);
};

}  // namespace kestrova_wizard::ui
