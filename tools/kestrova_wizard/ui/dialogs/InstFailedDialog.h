#pragma once

#include "tools/kestrova_wizard/ui/dialogs/InstResultDialog.h"

namespace kestrova_wizard::ui {

// Closes a failed installation ("DLG_IFAIL_1") or uninstallation ("DLG_UIFAIL_1"), with a line
// per package that did not reach the target: why, and what stayed as it was.
class InstFailedDialog : public InstResultDialog {
    Q_OBJECT
public:
    explicit InstFailedDialog(QWidget* parent = nullptr);

protected:
    QStringList _Lines(const updaterlib::PackageOutcomes& outcomes, bool device) const override;
};

// What stayed of a package that did not reach the target: "The card was not changed; Germany
// 2011 is still installed."
QString KeptText(const updaterlib::PackageOutcome& outcome, bool device);

}  // namespace kestrova_wizard::ui
