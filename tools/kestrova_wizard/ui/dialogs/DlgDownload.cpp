/*
 * Runs the preparation step (download and check, or removal) of package orders on top of the
 * shared service progress dialog. The constructor filters the orders, _Start hands them to the
 * service, and _Describe turns each relayed count into what the dialog shows. OnlyRemoves chooses
 * removal or download wording for both the item caption and the label prefix.
 */
#include "tools/kestrova_wizard/ui/dialogs/DlgDownload.h"

#include <QLabel>
#include <QProgressBar>

#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "updaterlib/Package.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/UpdaterEvents.h"
#include "updaterlib/UpdaterService.h"

namespace kestrova_wizard::ui {

DlgDownload::DlgDownload(std::shared_ptr<updaterlib::UpdaterService> service,
                         const std::vector<updaterlib::PackageOrder>& orders, QWidget* parent)
    : ServiceProgressDialog(std::move(service), updaterlib::TaskDoneEvent::kPreparation, parent) {
    setObjectName("dlgDownload");
    for (const updaterlib::PackageOrder& order : orders) {
        // Orders whose operation is none are dropped here, so Orders(), OnlyRemoves and
        // PreparePackages all see only the orders that act; the test keeps two of four.
        if (order.operation != updaterlib::kOperationNone) orders_.push_back(order);
    }
    // A download follows packages; a removal only knows its files.
    itemCaption_->setText(Text(OnlyRemoves() ? "DLG_IS4_FILE" : "DLG_DOWN_PACKAGE"));
    progressLabel_->setText(_Prefix());
}

bool DlgDownload::OnlyRemoves() const {
    for (const updaterlib::PackageOrder& order : orders_) {
        if (order.operation == updaterlib::kOperationInstall) return false;
    }
    // An empty list is not "only removes", so it gets the download wording.
    return !orders_.empty();
}

void DlgDownload::_Start(updaterlib::UpdaterService& service) {
    // The label goes back to the bare prefix before the service starts reporting percentages after
    // it.
    progressLabel_->setText(_Prefix());
    service.PreparePackages(orders_);
}

QString DlgDownload::_Prefix() const {
    return Text(OnlyRemoves() ? "DLG_PROG_REMOVING" : "DLG_DOWN_TEXT");
}

ServiceProgressDialog::Shown DlgDownload::_Describe(const ProgressRelay::Counts& counts) const {
    using updaterlib::ProgressEvent;
    Shown shown;
    if (counts.kind == ProgressEvent::kDownloading || counts.kind == ProgressEvent::kChecking) {
        // The service counts every byte twice, once downloaded and once checked: halves are the
        // packages' own sizes.
        shown.done = counts.done / 2;
        shown.total = counts.total / 2;
        shown.itemDone = counts.itemDone;
        shown.itemTotal = counts.itemTotal;
        const QString file = QString::fromStdString(counts.text);
        // Without a package name the file itself is the item, under the file caption and with no
        // tool tip.
        if (counts.package.empty()) {
            shown.item = file;
            shown.caption = Text("DLG_IS4_FILE");
        } else {
            shown.item = QString::fromStdString(counts.package);
            shown.itemTip = shown.item + '\n' + file;
            shown.caption = Text("DLG_DOWN_PACKAGE");
        }
    } else if (counts.kind == ProgressEvent::kRemoving) {
        shown.done = counts.done;
        shown.total = counts.total;
        shown.item = QString::fromStdString(counts.text);
        shown.caption = Text("DLG_IS4_FILE");
    }
    return shown;
}

}  // namespace kestrova_wizard::ui
