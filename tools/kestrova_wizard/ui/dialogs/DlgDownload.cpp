#include "tools/kestrova_wizard/ui/dialogs/DlgDownload.h"

#include <QLabel>
#include <QProgressBar>

#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "updaterlib/Package.h"
#include "updaterlib/UpdaterEvents.h"
#include "updaterlib/UpdaterService.h"

namespace kestrova_wizard::ui {

DlgDownload::DlgDownload(std::shared_ptr<updaterlib::UpdaterService> service,
                         const std::vector<updaterlib::PackageOrder>& orders, QWidget* parent)
    : ServiceProgressDialog(std::move(service), updaterlib::TaskDoneEvent::kPreparation, parent) {
    setObjectName("dlgDownload");
    for (const updaterlib::PackageOrder& order : orders) {
        if (order.operation != updaterlib::kOperationNone) orders_.push_back(order);
    }
    // The template's hidden per-file bar and labels.
    for (const char* name : {"fileLabel", "fileNameLabel"}) {
        auto* label = new QLabel(this);  // owned by the dialog
        label->setObjectName(name);
        label->hide();
    }
    auto* fileBar = new QProgressBar(this);
    fileBar->setObjectName("fileProgressBar");
    fileBar->hide();
}

void DlgDownload::_Start(updaterlib::UpdaterService& service) {
    progressLabel_->setText(_Prefix());
    service.PreparePackages(orders_);
}

QString DlgDownload::_Prefix() const { return Text("DLG_DOWN_TEXT"); }

}  // namespace kestrova_wizard::ui
