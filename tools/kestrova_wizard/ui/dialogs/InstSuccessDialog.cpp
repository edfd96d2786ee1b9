#include "tools/kestrova_wizard/ui/dialogs/InstSuccessDialog.h"

namespace kestrova_wizard::ui {

InstSuccessDialog::InstSuccessDialog(QWidget* parent) : InstResultDialog("TAB_ISUCC_1", "TAB_UISUCC_1", parent) {
    setObjectName("instSuccessDialog");
}

}  // namespace kestrova_wizard::ui
