/*
 * Produces the failure dialog's outcome lines for InstResultDialog to render. Each failed package
 * gets a bullet line with its label and reason, then an indented line telling what became of its
 * old version. Packages of any other kind are skipped.
 */
#include "tools/kestrova_wizard/ui/dialogs/InstFailedDialog.h"

#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

InstFailedDialog::InstFailedDialog(QWidget* parent)
    : InstResultDialog("DLG_IFAIL_1", "DLG_UIFAIL_1", parent) {
    setObjectName("instFailedDialog");
}

QString KeptText(const updaterlib::PackageOutcome& outcome, bool device) {
    // An empty old version means there was none before, so the text only says the target holds
    // nothing of the package.
    if (outcome.oldVersion.empty()) {
        return Text(device ? "DLG_RES_NONE_DEVICE" : "DLG_RES_NONE_CARD");
    }
    const QString old = PackageLabel(outcome, outcome.oldVersion);
    if (outcome.oldKept) return Text(device ? "DLG_RES_KEPT_DEVICE" : "DLG_RES_KEPT_CARD").arg(old);
    return Text("DLG_RES_LOST").arg(old);
}

QStringList InstFailedDialog::_Lines(const updaterlib::PackageOutcomes& outcomes,
                                     bool device) const {
    QStringList lines;
    for (const updaterlib::PackageOutcome& outcome : outcomes) {
        if (outcome.kind != updaterlib::PackageOutcome::Kind::kFailed) continue;
        const QString reason = outcome.reason.empty() ? Text("DLG_RES_NOREASON")
                                                      : QString::fromStdString(outcome.reason);
        lines << QStringLiteral("\u2022 ") + PackageLabel(outcome, outcome.version) + QStringLiteral(": ") +
                     reason;
        lines << QStringLiteral("   ") + KeptText(outcome, device);
    }
    // The heading comes only with at least one failure, so an empty result leaves the scroll area
    // hidden.
    if (!lines.isEmpty()) lines.prepend(Text("DLG_RES_FAILED_HEAD"));
    return lines;
}

}  // namespace kestrova_wizard::ui
