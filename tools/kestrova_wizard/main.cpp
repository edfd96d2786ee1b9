// tovwizard: the wizard that installs packages onto a navigator or its memory card.

#include <QApplication>

#include "common/debug/LogSink.h"
#include "common/debug/StdErrSink.h"
#include "tools/kestrova_wizard/app/CommandLine.h"
#include "tools/kestrova_wizard/ui/page/TovWizardApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Errors of the library say why an operation failed.
    common::debug::StdErrSink errors("RYwc");
    common::debug::Attach(errors, "ALL", 1);
    kestrova_wizard::ui::TovWizardApp wizard(wizard::ArgumentsFromArgv(argc, argv));
    return wizard.Run();
}
