#pragma once

#include <vector>

#include "tools/kestrova_wizard/ui/dialogs/ServiceProgressDialog.h"
#include "tools/kestrova_wizard/ui/dialogs/TransferRate.h"
#include "updaterlib/PackageDatabase.h"

namespace kestrova_wizard::ui {

// Installation progress while each package lands as soon as it is downloaded: the whole
// change (its bar, its sizes and the time it still takes), the package downloading (its bar,
// MB, speed and time left) and what is being written to the target, side by side. Asks the
// service to install the orders when first shown. A cancel stops both and waits for the
// service's end, so the result can say what stayed installed. Result 3 when everything was
// done, 2 when it failed or was cancelled.
class DlgInstall : public ServiceProgressDialog {
    Q_OBJECT
public:
    DlgInstall(std::shared_ptr<updaterlib::UpdaterService> service,
               const std::vector<updaterlib::PackageOrder>& orders, bool device,
               QWidget* parent = nullptr);

    const std::vector<updaterlib::PackageOrder>& Orders() const { return orders_; }

protected:
    void _Start(updaterlib::UpdaterService& service) override;
    bool _Shows(const updaterlib::ProgressEvent& event) const override;
    QString _Prefix() const override;
    const char* _OverrunNote() const override { return "Install: Size > totalSize"; }
    Shown _Describe(const ProgressRelay::Counts& counts) const override;
    bool _WaitsForEndOnCancel() const override { return true; }

private:
    // The latest counts of each part (user-interface thread).
    struct Part {
        uint64_t done = 0;
        uint64_t total = 0;
    };
    void _ShowDownload(const ProgressRelay::Counts& counts) const;
    void _ShowLanding(const ProgressRelay::Counts& counts) const;

    std::vector<updaterlib::PackageOrder> orders_;
    const bool device_;
    // Children of the dialog (Qt parent ownership).
    QLabel* downloadDetail_;
    QLabel* landCaption_;
    QLabel* landName_;
    QProgressBar* landBar_;
    mutable Part download_;
    mutable Part landing_;
    mutable TransferRate downloadRate_;
    mutable TransferRate landingRate_;
    mutable bool landingShown_ = false;
};

}  // namespace kestrova_wizard::ui
