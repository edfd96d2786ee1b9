#include "tools/kestrova_wizard/ui/steps/DlgInstStep3.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/UpdaterEvents.h"
#include "updaterlib/UpdaterService.h"

namespace kestrova_wizard::ui {

DlgInstStep3::DlgInstStep3(std::shared_ptr<updaterlib::UpdaterService> service, QWidget* parent)
    : ServiceProgressDialog(std::move(service), updaterlib::TaskDoneEvent::kProcessing, parent) {
    setObjectName("dlgInstStep3");
    progressLabel_->setText(Text("DLG_IS4_TOTAL"));
    // The per-file line of the template stays hidden; it is kept with its text.
    auto* fileLabel = new QLabel(Text("DLG_IS4_FILE"), this);  // owned by the dialog
    fileLabel->setObjectName("fileLabel");
    fileLabel->hide();
    auto* fileBar = new QProgressBar(this);
    fileBar->setObjectName("fileProgressBar");
    fileBar->setRange(0, 100);
    fileBar->hide();
    auto* fileName = new QLabel(this);
    fileName->setObjectName("fileNameLabel");
    fileName->hide();
}

void DlgInstStep3::_Start(updaterlib::UpdaterService& service) {
    if (auto* fileBar = findChild<QProgressBar*>("fileProgressBar")) fileBar->setValue(0);
    service.ProcessPackages();
}

bool DlgInstStep3::_Shows(const updaterlib::ProgressEvent& event) const {
    return event.kind == updaterlib::ProgressEvent::kInstalling;
}

QString DlgInstStep3::_Prefix() const { return Text("DLG_IS3_TOTAL"); }

}  // namespace kestrova_wizard::ui
