/*
 * Builds the success dialog's outcome lines: installed, updated and removed packages, each kind
 * under its heading, always in that fixed order whatever order the outcomes arrive in. Failed
 * packages are not listed.
 */
#include "tools/kestrova_wizard/ui/dialogs/InstSuccessDialog.h"

#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

InstSuccessDialog::InstSuccessDialog(QWidget* parent)
    : InstResultDialog("TAB_ISUCC_1", "TAB_UISUCC_1", parent) {
    setObjectName("instSuccessDialog");
}

// The target does not change the wording here.
QStringList InstSuccessDialog::_Lines(const updaterlib::PackageOutcomes& outcomes, bool) const {
    using Kind = updaterlib::PackageOutcome::Kind;
    QStringList lines;
    // One heading per kind that happened, its packages below it.
    for (const auto& [kind, heading] : {std::pair{Kind::kInstalled, "DLG_RES_INSTALLED"},
                                        std::pair{Kind::kUpdated, "DLG_RES_UPDATED"},
                                        std::pair{Kind::kRemoved, "DLG_RES_REMOVED"}}) {
        QStringList group;
        for (const updaterlib::PackageOutcome& outcome : outcomes) {
            if (outcome.kind != kind) continue;
            QString line;
            // Updates show the old and new version, as in "Spain 2011 → 2012". Removals use the
            // old version because a removed package has no new one.
            if (kind == Kind::kUpdated) {
                line = PackageLabel(outcome, outcome.oldVersion) + QStringLiteral(" \u2192 ") +
                       QString::fromStdString(outcome.version);
            } else {
                line = PackageLabel(outcome, kind == Kind::kRemoved ? outcome.oldVersion
                                                                     : outcome.version);
            }
            group << QStringLiteral("\u2022 ") + line;
        }
        // Kinds with no package get no heading.
        if (group.isEmpty()) continue;
        lines << Text(heading);
        lines << group;
    }
    return lines;
}

}  // namespace kestrova_wizard::ui
