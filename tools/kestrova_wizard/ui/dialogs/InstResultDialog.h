#pragma once

#include "tools/kestrova_wizard/ui/shared/WizardDialog.h"
#include "updaterlib/PackageOutcome.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace kestrova_wizard::ui {

// The closing window of an installation or uninstallation: the banner, the result's text
// chosen by the mode, below it what happened to each package (scrolling when long), and Close
// (result 3; the close box ends it as a cancel).
class InstResultDialog : public WizardDialog {
    Q_OBJECT
public:
    // The texts shown without and with the uninstall flag.
    InstResultDialog(const char* installKey, const char* uninstallKey, QWidget* parent);

    void SetUninstall(bool uninstall);
    bool Uninstall() const { return uninstall_; }

    // The packages' outcomes as the service reported them; `device`: the target is the device
    // itself rather than a card.
    void SetOutcomes(const updaterlib::PackageOutcomes& outcomes, bool device);
    // The lines shown below the result's text.
    QStringList OutcomeLines() const { return lines_; }

    // The close box and Escape end the dialog as a cancel.
    void reject() override { done(kCancel); }

protected:
    // The lines this dialog shows for the outcomes.
    virtual QStringList _Lines(const updaterlib::PackageOutcomes& outcomes, bool device) const = 0;

private:
    const char* const installKey_;
    const char* const uninstallKey_;
    bool uninstall_ = false;
    QStringList lines_;
    QLabel* result_;
    QScrollArea* scroll_;
    QLabel* list_;
    QPushButton* close_;
};

// The lines as the dialog shows them: headings in bold, "• " lines as a list.
QString OutcomeHtml(const QStringList& lines);

// "Germany 2011 2012.1", the title (the name when it has none) and a version.
QString PackageLabel(const updaterlib::PackageOutcome& outcome, const std::string& version);

}  // namespace kestrova_wizard::ui
