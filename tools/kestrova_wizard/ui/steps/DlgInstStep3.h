#pragma once

#include "tools/kestrova_wizard/ui/dialogs/ServiceProgressDialog.h"

namespace kestrova_wizard::ui {

// Installation progress: asks the service to process the prepared packages when first shown
// and follows the installation's progress in bytes with the file being written, or in
// uninstall mode the removal's. Result 3 when everything was done, 2 when it failed or was
// cancelled.
class DlgInstStep3 : public ServiceProgressDialog {
    Q_OBJECT
public:
    explicit DlgInstStep3(std::shared_ptr<updaterlib::UpdaterService> service,
                          QWidget* parent = nullptr, bool uninstall = false);

protected:
    void _Start(updaterlib::UpdaterService& service) override;
    bool _Shows(const updaterlib::ProgressEvent& event) const override;
    QString _Prefix() const override;
    const char* _OverrunNote() const override { return "Inst3: Size > totalSize"; }
    Shown _Describe(const ProgressRelay::Counts& counts) const override;

private:
    const bool uninstall_;
};

}  // namespace kestrova_wizard::ui
