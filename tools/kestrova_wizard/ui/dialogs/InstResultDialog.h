#pragma once

#include "tools/kestrova_wizard/ui/shared/WizardDialog.h"

class QLabel;
class QPushButton;

namespace kestrova_wizard::ui {

// The closing window of an installation or uninstallation: the banner, the result's text
// chosen by the mode, and Close (result 3; the close box ends it as a cancel).
class InstResultDialog : public WizardDialog {
    Q_OBJECT
public:
    // The texts shown without and with the uninstall flag.
    InstResultDialog(const char* installKey, const char* uninstallKey, QWidget* parent);

    void SetUninstall(bool uninstall);
    bool Uninstall() const { return uninstall_; }

    // The close box and Escape end the dialog as a cancel.
    void reject() override { done(kCancel); }

private:
    const char* const installKey_;
    const char* const uninstallKey_;
    bool uninstall_ = false;
    QLabel* result_;
    QPushButton* close_;
};

}  // namespace kestrova_wizard::ui
