#pragma once

// A real updater service with a test update server (the updater's own test bench), the
// translations, and scripted answers, for the dialogs that follow the service's work.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include "tools/kestrova_wizard/ui/testing/ScriptedQuestions.h"
#include "tools/kestrova_wizard/ui/testing/UiTest.h"
#include "updaterlib/UpdaterServiceTestSupport_test.h"

namespace kestrova_wizard::ui::testing {

class ServiceDialogTest : public updaterlib::servicetest::ServiceBench {
protected:
    // A synchronized service offering one map of two files.
    void StartWithMap() {
        ASSERT_NO_FATAL_FAILURE(StartIdleService());
        ServeCatalogue({map});
        ASSERT_EQ(Synchronize().code, 0);
        mapId = IdOf("map-a", "1.0");
    }

    static QString LabelOf(const QWidget& dialog, const char* name = "progressLabel") {
        const auto* label = dialog.findChild<QLabel*>(name);
        return label ? label->text() : "<missing>";
    }
    static int BarOf(const QWidget& dialog) {
        const auto* bar = dialog.findChild<QProgressBar*>("progressBar");
        return bar ? bar->value() : -1;
    }
    static void Cancel(QWidget& dialog) {
        dialog.findChild<QPushButton*>("cancelButton")->click();
    }
    // Emits a progress event as the service's thread does.
    void Progress(uint32_t kind, uint64_t done, uint64_t total) {
        service->PostProgress(
            std::make_unique<updaterlib::ProgressEvent>(kind, done, 0, total, 0, Astring()));
    }

    std::unique_ptr<quorvalib::localization::LocaleManager> locales = LoadLocales(kEnglish);
    ScriptedQuestions questions;
    const updaterlib::servicetest::ServedPackage map{
        "map-a", "1.0", "europe", {{"a1.dat", "first file of a"}, {"a2.dat", "second file"}}};
    int32_t mapId = -1;
};

}  // namespace kestrova_wizard::ui::testing
