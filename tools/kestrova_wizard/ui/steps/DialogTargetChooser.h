#pragma once

#include "tools/kestrova_wizard/ui/steps/TargetChooser.h"
#include "tools/kestrova_wizard/ui/steps/TargetLister.h"

namespace kestrova_wizard::ui {

// The target choice dialogs over the machine's own drives and device.
class DialogTargetChooser final : public TargetChooser {
public:
    Result Choose(bool quitOnCancel, int64_t required, QWidget* parent) override;

private:
    SystemTargetLister lister_;
};

}  // namespace kestrova_wizard::ui
