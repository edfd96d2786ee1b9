#include "tools/kestrova_wizard/ui/dialogs/InstFailedDialog.h"

namespace kestrova_wizard::ui {

InstFailedDialog::InstFailedDialog(QWidget* parent) : InstResultDialog("DLG_IFAIL_1", "DLG_UIFAIL_1", parent) {
    setObjectName("instFailedDialog");
}

}  // namespace kestrova_wizard::ui
