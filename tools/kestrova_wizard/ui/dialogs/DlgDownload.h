#pragma once

#include <vector>

#include "tools/kestrova_wizard/ui/dialogs/ServiceProgressDialog.h"
#include "updaterlib/PackageDatabase.h"

namespace kestrova_wizard::ui {

// Download progress: asks the service to prepare (download and check, or remove) the ordered
// packages when first shown and follows every progress it reports. Result 3 when the
// preparation succeeded, 2 when it failed or was cancelled. Orders that only remove say
// "Removing" instead of "Downloading". The current item is the package being downloaded, with
// its own bar; its file is in the tool tip.
class DlgDownload : public ServiceProgressDialog {
    Q_OBJECT
public:
    // Only the orders whose operation is not "none" are kept, in their order.
    DlgDownload(std::shared_ptr<updaterlib::UpdaterService> service,
                const std::vector<updaterlib::PackageOrder>& orders, QWidget* parent = nullptr);

    const std::vector<updaterlib::PackageOrder>& Orders() const { return orders_; }
    // No order installs anything.
    bool OnlyRemoves() const;

protected:
    void _Start(updaterlib::UpdaterService& service) override;
    bool _Shows(const updaterlib::ProgressEvent&) const override { return true; }
    QString _Prefix() const override;
    const char* _OverrunNote() const override { return "Download: Size > totalSize"; }
    Shown _Describe(const ProgressRelay::Counts& counts) const override;

private:
    std::vector<updaterlib::PackageOrder> orders_;
};

}  // namespace kestrova_wizard::ui
