// Pictures of the wizard as a user meets it: the real program runs against an update server
// and a card folder, and a script walks through it, taking a picture of each window: the
// target choice, the main window with the filled grid, the download and installation
// progress, the result, the main window in uninstall mode.
//
//   TOV_PACKAGES_URL=... TOV_EXTRA_DRIVES=<card> tov_wizard_tour <folder> <language id>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"
#include "tools/kestrova_wizard/ui/page/TabInstall.h"
#include "tools/kestrova_wizard/ui/page/TovWizardApp.h"
#include "tools/kestrova_wizard/ui/testing/ScriptedQuestions.h"
#include "tools/kestrova_wizard/ui/testing/WindowScript.h"

namespace {

using kestrova_wizard::ui::InstallGrid;
using kestrova_wizard::ui::TabInstall;
using kestrova_wizard::ui::testing::Click;
using kestrova_wizard::ui::testing::ScriptedQuestions;
using kestrova_wizard::ui::testing::WindowScript;

QString g_folder;
bool g_ok = true;

void Save(QWidget* window, const char* name) {
    // The window's own first-shown work runs first, as it does before anyone looks at it.
    QCoreApplication::processEvents();
    const QString path = g_folder + "/" + name + ".png";
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "tov_wizard_tour: cannot write %s\n", path.toUtf8().constData());
        g_ok = false;
    }
}

// Marks up to `count` packages that are not marked yet, in the grid's order.
void Mark(InstallGrid& grid, int count) {
    for (QTreeWidgetItemIterator it(&grid); *it && count > 0; ++it) {
        QTreeWidgetItem* row = *it;
        if (row->data(0, InstallGrid::kPackageIdRole).toInt() >= 0 &&
            row->checkState(0) != Qt::Checked && grid.ToggleRow(row)) {
            --count;
        }
    }
}

// Once the first synchronization filled the grid: pictures of both modes, then an installation.
void Tour(QWidget* window) {
    auto* page = window->findChild<TabInstall*>();
    if (!page) {
        g_ok = false;
        window->close();
        return;
    }
    Mark(*page->Grid(), 2);
    Save(window, "main-window");
    Click(page, "installButton");  // runs the download, progress and result windows
    Click(window, "uninstallModeButton");
    QTimer::singleShot(0, window, [window] {
        Save(window, "main-window-uninstall");
        window->close();  // the exit question, answered Yes
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: tov_wizard_tour FOLDER LANGUAGE_ID\n");
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);

    // The language as a user would set it, in a settings folder of the tour's own.
    const std::filesystem::path config = std::filesystem::path(argv[1]) / ".config";
    std::filesystem::create_directories(config / "Quorva Software");
    std::ofstream(config / "Quorva Software" / "Quorva GPS NavigationWizard.ini")
        << "Language=" << argv[2] << "\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    ScriptedQuestions questions;
    questions.answers = {QMessageBox::Yes};
    WindowScript script;
    script.On("dlgInstStep1", [](QWidget* w) { Save(w, "target-kind"); Click(w, "nextButton"); });
    script.On("dlgInstStep2", [](QWidget* w) { Save(w, "target-place"); Click(w, "nextButton"); });
    script.On("tovWizardDlg", [](QWidget* w) {
        auto* page = w->findChild<TabInstall*>();
        if (page && page->Synchronized()) {
            Tour(w);
        } else if (page) {
            QObject::connect(page, &TabInstall::SynchronizationEnded, w, [w] { Tour(w); },
                             Qt::SingleShotConnection);
        }
    });
    script.On("dlgDownload", [](QWidget* w) { Save(w, "download"); });
    script.On("dlgInstStep3", [](QWidget* w) { Save(w, "installing"); });
    script.On("instSuccessDialog", [](QWidget* w) { Save(w, "success"); Click(w, "closeButton"); });

    const int code = kestrova_wizard::ui::TovWizardApp({argv[0]}).Run();
    std::filesystem::remove_all(config);
    if (!script.Done()) {
        std::fprintf(stderr, "tov_wizard_tour: the wizard ended before the tour did\n");
        return 1;
    }
    return g_ok && code == kestrova_wizard::ui::TovWizardApp::kExitConfirmed ? 0 : 1;
}
