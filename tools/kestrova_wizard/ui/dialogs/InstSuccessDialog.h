#pragma once

#include "tools/kestrova_wizard/ui/dialogs/InstResultDialog.h"

namespace kestrova_wizard::ui {

// Closes a successful installation ("TAB_ISUCC_1") or uninstallation ("TAB_UISUCC_1").
class InstSuccessDialog : public InstResultDialog {
    Q_OBJECT
public:
    explicit InstSuccessDialog(QWidget* parent = nullptr);
};

}  // namespace kestrova_wizard::ui
