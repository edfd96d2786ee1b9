#include "tools/install_target/TargetPaths.h"

namespace kestrova_wizard {

Astring EndWithSeparator(Astring path) {
    if (!path.empty() && !path.EndsWith("/") && !path.EndsWith("\\")) path += "/";
    return path;
}

Astring OnThisMachine(Astring path) {
    path.ToForwardSlashes();
    return path;
}

}  // namespace kestrova_wizard
