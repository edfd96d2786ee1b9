#pragma once

#include "tools/kestrova_wizard/ui/dialogs/InstResultDialog.h"

namespace kestrova_wizard::ui {

// Closes a successful installation ("TAB_ISUCC_1") or uninstallation ("TAB_UISUCC_1"), with
// what was installed, updated and removed.
class InstSuccessDialog : public InstResultDialog {
    Q_OBJECT
public:
    explicit InstSuccessDialog(QWidget* parent = nullptr);

protected:
    QStringList _Lines(const updaterlib::PackageOutcomes& outcomes, bool device) const override;
};

}  // namespace kestrova_wizard::ui
