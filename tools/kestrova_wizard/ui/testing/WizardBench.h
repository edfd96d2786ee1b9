#pragma once

// The wizard's pages end to end: a test update server with a small catalogue, a folder that
// is a removable drive (TOV_EXTRA_DRIVES) selected as the target, the translations, scripted
// answers, and a recorder of the dialogs that were shown, which closes the result dialogs as a
// user would.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quorvalib/files/Aini.h"
#include "quorvalib/files/Md5.h"
#include "quorvalib/files/TestTempFolder.h"
#include "quorvalib/network/http/testing/TestHttpServer.h"
#include "quorvalib/system/AthrMan.h"
#include "tools/install_target/RemovableDrives.h"
#include "tools/install_target/SelectedTarget.h"
#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"
#include "tools/kestrova_wizard/ui/testing/ScriptedQuestions.h"
#include "tools/kestrova_wizard/ui/testing/UiTest.h"

namespace kestrova_wizard::ui::testing {

// Records every dialog shown (by class name) and ends the result dialogs with Close.
class DialogRecorder : public QObject {
public:
    DialogRecorder() { qApp->installEventFilter(this); }
    ~DialogRecorder() override { qApp->removeEventFilter(this); }

    std::vector<std::string> shown;
    // Texts of the result dialogs' labels, as the user saw them.
    std::vector<QString> resultTexts;
    // The package lines under them (rich text).
    std::vector<QString> outcomeTexts;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QDialog*>(object);
        if (!dialog) return false;
        const std::string name = dialog->metaObject()->className();
        shown.push_back(name.substr(name.rfind(':') + 1));
        if (shown.back() == "InstSuccessDialog" || shown.back() == "InstFailedDialog") {
            if (auto* label = dialog->findChild<QLabel*>("resultLabel")) {
                resultTexts.push_back(label->text());
            }
            if (auto* list = dialog->findChild<QLabel*>("outcomeList")) {
                outcomeTexts.push_back(list->text());
            }
            QPointer<QDialog> guarded(dialog);
            QMetaObject::invokeMethod(
                dialog, [guarded] { if (guarded) guarded->done(3); }, Qt::QueuedConnection);
        }
        return false;
    }
};

struct CataloguePackage {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::string type = "map";
    std::string version = "1.0";
};

class WizardBench : public ::testing::Test {
protected:
    static constexpr const char* kInstallFolder = "Quorva GPS Navigation";

    void SetUp() override {
        ASSERT_TRUE(server.Running());
        // The user's own settings stay out of the tests.
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        settings = std::make_unique<Aini>(Astring());
        settings->LoadFromText("[Updater]\nPackagesUrl=" + server.Url("/catalogue") + "\n");
        std::filesystem::create_directories(card);
        setenv("TOV_EXTRA_DRIVES", card.c_str(), 1);
        ASSERT_TRUE(kestrova_wizard::FindDrive(kestrova_wizard::ListRemovableDrives(),
                                               Astring(card), drive));
        kestrova_wizard::SelectDrive(drive);
        ServeCatalogue(packages);
    }
    void TearDown() override { unsetenv("TOV_EXTRA_DRIVES"); }

    // Serves the packages in one group "maps"; each file at /f/<package>/<path> (version 1.0)
    // or /f/<package>/<version>/<path>.
    void ServeCatalogue(const std::vector<CataloguePackage>& served) {
        std::string body;
        for (const CataloguePackage& p : served) {
            size_t size = 0;
            for (const auto& file : p.files) size += file.second.size();
            body += "<package name=\"" + p.name + "\" version=\"" + p.version + "\" type=\"" + p.type +
                    "\"><display-name xml:lang=\"en\">" + p.name + "</display-name><size>" +
                    std::to_string(size) + "</size><in-group>maps</in-group>";
            for (const auto& [path, content] : p.files) {
                // Later versions each from a folder of their own.
                const std::string urlPath = "/f/" + p.name + "/" +
                                            (p.version == "1.0" ? "" : p.version + "/") + path;
                body += "<file><path dstdir=\"" + p.name + "\">" + path + "</path><checksum>" +
                        Md5::Of(content).HexDigest().str() + "</checksum><url>" +
                        server.Url(urlPath) + "</url></file>";
                server.Serve(urlPath, quorvalib::network::http::testing::TestResponse::Body(content));
            }
            body += "</package>";
        }
        server.Serve("/catalogue",
                     quorvalib::network::http::testing::TestResponse::Body(
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates version=\"1\">"
                         "<groups><group name=\"maps\" type=\"map\"><display-name xml:lang=\"en\">"
                         "Maps</display-name></group></groups><packages>" +
                         body + "</packages></updates>"));
    }

    // The grid's first row whose label starts with the text.
    static QTreeWidgetItem* RowOf(InstallGrid& grid, const QString& label) {
        const auto rows = grid.findItems(label, Qt::MatchStartsWith | Qt::MatchRecursive);
        return rows.isEmpty() ? nullptr : rows.front();
    }

    std::string OnCard(const std::string& relative) const {
        return card + "/" + kInstallFolder + "/" + relative;
    }

    // "status" of the package in the card's package database; "gone" when it is not there.
    std::string CardStatusOf(const std::string& name) const {
        sqlite3* db = nullptr;
        std::string result = "no database";
        if (sqlite3_open_v2(OnCard("packages").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* select = nullptr;
            result = "gone";
            if (sqlite3_prepare_v2(db, "SELECT status FROM tov_packages WHERE name = ?", -1,
                                   &select, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(select) == SQLITE_ROW) {
                    result = std::to_string(sqlite3_column_int(select, 0));
                }
            }
            sqlite3_finalize(select);
        }
        sqlite3_close(db);
        return result;
    }

    std::unique_ptr<AthrMan> pool = std::make_unique<AthrMan>();
    quorvalib::network::http::testing::TestHttpServer server;
    TestTempFolder folder;
    const std::string card = folder / "card";
    kestrova_wizard::LogicalDrive drive;
    std::unique_ptr<Aini> settings;
    std::unique_ptr<quorvalib::localization::LocaleManager> locales = LoadLocales(kEnglish);
    ScriptedQuestions questions;
    DialogRecorder dialogs;
    const std::vector<CataloguePackage> packages{
        {"map-a", {{"a1.dat", "first file of a"}, {"a2.dat", "second file of a"}}},
        {"map-b", {{"b1.dat", "the only file of b"}}},
    };
};

}  // namespace kestrova_wizard::ui::testing
