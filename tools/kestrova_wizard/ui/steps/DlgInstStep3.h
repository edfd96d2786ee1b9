#pragma once

#include "tools/kestrova_wizard/ui/dialogs/ServiceProgressDialog.h"

namespace kestrova_wizard::ui {

// Installation progress: asks the service to process the prepared packages when first shown
// and follows the installation's progress in bytes (removals are not shown). Result 3 when
// everything was done, 2 when it failed or was cancelled.
class DlgInstStep3 : public ServiceProgressDialog {
    Q_OBJECT
public:
    explicit DlgInstStep3(std::shared_ptr<updaterlib::UpdaterService> service,
                          QWidget* parent = nullptr);

protected:
    void _Start(updaterlib::UpdaterService& service) override;
    bool _Shows(const updaterlib::ProgressEvent& event) const override;
    QString _Prefix() const override;
    const char* _OverrunNote() const override { return "Inst3: Size > totalSize"; }
};

}  // namespace kestrova_wizard::ui
