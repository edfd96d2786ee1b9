#include "tools/kestrova_wizard/ui/shared/Images.h"

#include <QtCore/qglobal.h>

// Outside any namespace, as the resource initialiser requires.
static void InitImageResources() { Q_INIT_RESOURCE(images); }

namespace kestrova_wizard::ui {

void LoadImages() {
    static const bool loaded = (InitImageResources(), true);
    static_cast<void>(loaded);
}

}  // namespace kestrova_wizard::ui
