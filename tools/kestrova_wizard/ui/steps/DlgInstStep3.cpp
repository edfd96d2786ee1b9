/*
 * Fills in the install-or-remove specifics of a ServiceProgressDialog: the label texts, the
 * service call that starts the work, which progress events are shown and how the relay's counts
 * turn into the shown state. The uninstall flag given at construction selects the removal texts
 * and kRemoving events throughout; otherwise the installing texts and kInstalling events apply.
 */
#include "tools/kestrova_wizard/ui/steps/DlgInstStep3.h"

#include <QLabel>
#include <QProgressBar>

#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/UpdaterEvents.h"
#include "updaterlib/UpdaterService.h"

namespace kestrova_wizard::ui {

DlgInstStep3::DlgInstStep3(std::shared_ptr<updaterlib::UpdaterService> service, QWidget* parent,
                           bool uninstall)
    : ServiceProgressDialog(std::move(service), updaterlib::TaskDoneEvent::kProcessing, parent),
      uninstall_(uninstall) {
    setObjectName("dlgInstStep3");
    progressLabel_->setText(Text(uninstall ? "DLG_PROG_REMOVING" : "DLG_IS4_TOTAL"));
    itemCaption_->setText(Text("DLG_IS4_FILE"));
}

void DlgInstStep3::_Start(updaterlib::UpdaterService& service) {
    // The per-file bar restarts from zero before the service begins processing.
    itemBar_->setValue(0);
    service.ProcessPackages();
}

bool DlgInstStep3::_Shows(const updaterlib::ProgressEvent& event) const {
    // Events of the other kind are not shown, so a removal never moves an install's bars.
    return event.kind == (uninstall_ ? updaterlib::ProgressEvent::kRemoving
                                     : updaterlib::ProgressEvent::kInstalling);
}

QString DlgInstStep3::_Prefix() const {
    return Text(uninstall_ ? "DLG_PROG_REMOVING" : "DLG_IS3_TOTAL");
}

// Done and total pass through unchanged; the relay's text becomes the item line.
ServiceProgressDialog::Shown DlgInstStep3::_Describe(const ProgressRelay::Counts& counts) const {
    Shown shown;
    shown.done = counts.done;
    shown.total = counts.total;
    shown.item = QString::fromStdString(counts.text);
    return shown;
}

}  // namespace kestrova_wizard::ui
