// Shows every dialog of the wizard's first part in one language, filled as a user sees it,
// and saves a picture of each:
//   tov_dialog_gallery <folder> <language id, 1033 English or 1029 Czech>
// scripts/dialog-screenshots runs it for both languages.

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "quorvalib/localization/LocaleManager.h"
#include "tools/curl_http/FolderSource.h"
#include "tools/kestrova_wizard/ui/dialogs/ConnDevSplashDlg.h"
#include "tools/kestrova_wizard/ui/dialogs/DlgDownload.h"
#include "tools/kestrova_wizard/ui/dialogs/DlgInstall.h"
#include "tools/kestrova_wizard/ui/dialogs/InstFailedDialog.h"
#include "tools/kestrova_wizard/ui/dialogs/InstSuccessDialog.h"
#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep1.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep2.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep3.h"
#include "tools/kestrova_wizard/ui/steps/TargetLister.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/ProgressEvent.h"

namespace {

using namespace kestrova_wizard;
using namespace kestrova_wizard::ui;

// Bytes in a mebibyte; every size below is a multiple of it.
constexpr uint64_t kMB = 1024 * 1024;

// A fixed lister for the step pages: no drive or device is looked up.
class GalleryLister : public TargetLister {
public:
    // remoteApi is all that RemoteApiAvailable returns; the gallery builds step 1 with each value.
    explicit GalleryLister(bool remoteApi) : remoteApi_(remoteApi) {}
    bool RemoteApiAvailable() override { return remoteApi_; }
    std::vector<LogicalDrive> Drives() override {
        std::vector<LogicalDrive> drives(3);
        drives[0].root = drives[0].letter = "/media/user/NAVI-CARD/";
        drives[0].freeBytes = 1843 * kMB;
        drives[1].root = drives[1].letter = "/media/user/SD 32GB/";
        drives[1].freeBytes = 27804 * kMB;
        // Sets 32000 MB on all three drives, and the next lines then zero the third, so the order
        // of the two matters.
        for (auto& d : drives) d.totalBytes = 32000 * kMB;
        // A FAT card mounted through FUSE reports no size.
        drives[2].root = drives[2].letter = "/media/user/GPS_MAPS/";
        drives[2].totalBytes = 0;
        if (onlyUnreported) return {drives[2]};
        return drives;
    }
    // Two device volumes, each given as a name and two sizes in MB.
    std::optional<std::vector<DeviceVolume>> DeviceVolumes() override {
        return std::vector<DeviceVolume>{{"\\Storage Card", 3650 * kMB, 7800 * kMB},
                                         {"\\My Flash Disk", 210 * kMB, 256 * kMB}};
    }
    // A chosen volume changes nothing here.
    void SelectDeviceVolume(size_t) override {}

    bool onlyUnreported = false;  // offer the drive without a size alone, so it is shown

private:
    bool remoteApi_;
};

// Shows the window, lets it start, then sets what `afterShow` sets, and saves its picture.
bool Save(QWidget& window, const QString& folder, const QString& name,
          const std::function<void()>& afterShow = {}) {
    // Five rounds of event processing let the calls posted by show() and the layout run before
    // afterShow, and five more let its changes be laid out before grab() renders the window.
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    if (afterShow) afterShow();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    // A failed save is printed as FAILED and returned as false; the window is hidden either way,
    // so the next one is shown alone.
    const bool ok = window.grab().save(folder + "/" + name + ".png");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(folder + "/" + name + ".png"));
    window.hide();
    return ok;
}

constexpr char kDemoFiles[] = "http://updates.example/files/";
// Used both as the 2011.1 Germany file's MD5 and as the patch's source MD5, which ties the patch
// to that version.
constexpr char kOldGermany[] = "0123456789abcdef0123456789abcdef";

// A small catalogue as the install page shows it after a synchronization.
bool FillDemoDatabase(updaterlib::PackageDatabase& db, const std::string& folder) {
    using namespace updaterlib;
    // Every group is of map type, including the application and voice groups.
    auto group = [](const char* name, const char* parent, const char* shown,
                    const char* description = "") {
        PackageGroup g;
        g.name = name;
        g.parent_name = parent;
        g.translation = shown;
        g.description = description;
        g.type = kTypeMap;
        return g;
    };
    // Each package is available with no operation, in one group, with one file named after the
    // package in a directory of that name, whose server path is name/version/file, the layout the
    // bundle below copies.
    auto package = [](const char* name, const char* shown, const char* groupName, uint32_t size,
                      int32_t type, bool mandatory, const char* description = "",
                      const char* version = "1.0") {
        Package p(name, version, type, mandatory);
        p.status = kStatusAvailable;
        p.operation = kOperationNone;
        p.groups = {groupName};
        p.translation = shown;
        p.description = description;
        p.size = size;
        // One file each, from its version's folder on the server.
        PackageFile file;
        file.file_path = std::string(name) + ".dat";
        file.target_dir = name;
        // Only the 2011.1 version gets the old MD5; all other files share one MD5 text.
        const bool oldGermany = std::string(version) == "2011.1";
        Md5TextToBytes(oldGermany ? kOldGermany : "00000000000000000000000000000001", file.md5);
        file.source_path = std::string(kDemoFiles) + name + "/" + version + "/" + file.file_path;
        p.files = {file};
        return p;
    };
    // Germany 2012.1 has a patch from 2011.1: an update from it downloads 63 MB.
    Package germany =
        package("map-de", "Germany", "europe", 1210 * kMB, kTypeMap, false, "", "2012.1");
    PackageFilePatch patch;
    Md5TextToBytes(kOldGermany, patch.source_md5);
    patch.url = std::string(kDemoFiles) + ".patches/de";
    patch.size = 63 * kMB;
    Md5TextToBytes("00000000000000000000000000000002", patch.md5);
    germany.files[0].patches = {patch};
    // Init opens the catalogue in folder first; any result other than kOk makes the caller mark
    // the run as failed.
    if (db.Init(folder, nullptr) != PackageDatabase::kOk) return false;
    // Both versions of map-de are listed, 2012.1 first, as two packages of the same name.
    return db.UpdateDatabase(
               {group("app", "", "Quorva GPS Navigation"), group("maps", "", "Maps", "Kartora 2024.06"),
                group("europe", "maps", "Europe"), group("voices", "", "Voices"),
                group("skins", "", "Skins and languages")},
               {package("navigator", "Quorva Navigator", "app", 24 * kMB, kTypeApplication, true),
                package("map-cz", "Czech Republic", "europe", 312 * kMB, kTypeMap, false),
                germany,
                package("map-de", "Germany", "europe", 1090 * kMB, kTypeMap, false, "", "2011.1"),
                package("map-at", "Austria", "europe", 188 * kMB, kTypeMap, false),
                package("voice-anna", "English voice", "voices", 9 * kMB, kTypeVoice, false, "Anna"),
                package("skin-night", "Night skin", "skins", 2 * kMB, kTypeSkin, false),
                package("lang-cs", "Czech translation", "skins", kMB / 2, kTypeTranslation,
                        false)}) == PackageDatabase::kOk;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Exits with 2 on a wrong argument count, after QApplication is made; otherwise 0 when every
    // picture is saved and 1 if any is not.
    if (argc != 3) {
        std::fprintf(stderr, "usage: tov_dialog_gallery <folder> <language id>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Makes the folder and its parents; a failure here shows up later as failed saves.
    QDir().mkpath(folder);
    // atoi gives 0 for text that is not a number.
    const auto lcid = static_cast<uint32_t>(std::atoi(argv[2]));
    quorvalib::localization::LocaleManager locales(
        Astring(QCoreApplication::applicationDirPath().toStdString()));
    locales.SetLanguage(lcid);
    InstallQtTranslations(lcid);
    bool ok = true;

    {
        GalleryLister lister(false);
        DlgInstStep1 step1({&lister, 0, nullptr});
        // ok &= keeps the run going after a failure, so every picture is attempted.
        ok &= Save(step1, folder, "step1-no-remote-api");
    }
    {
        GalleryLister lister(true);
        DlgInstStep1 step1({&lister, 120 * int64_t{kMB}, nullptr});
        ok &= Save(step1, folder, "step1");
    }
    {
        GalleryLister lister(true);
        DlgInstStep2 drives(false, {&lister, 0, nullptr});
        ok &= Save(drives, folder, "step2-drives");
        GalleryLister unreported(true);
        unreported.onlyUnreported = true;
        DlgInstStep2 unreportedDrive(false, {&unreported, 120 * int64_t{kMB}, nullptr});
        ok &= Save(unreportedDrive, folder, "step2-drive-without-size");
        DlgInstStep2 volumes(true, {&lister, 1536 * int64_t{kMB}, nullptr});
        ok &= Save(volumes, folder, "step2-device");
    }
    {
        // Two progress events five seconds apart: the speed and the time left are known.
        auto feed = [](ServiceProgressDialog& dialog, uint32_t kind, uint64_t scale,
                       const char* file, const char* package = "") {
            int64_t now = 0;
            // The clock reads now by reference, so moving now to 5000 moves the dialog's time.
            dialog.SetClock([&now] { return now; });
            ProgressRelay::Counts counts;
            counts.kind = kind;
            counts.total = scale * 661 * kMB;
            counts.itemTotal = 1210 * kMB;
            counts.text = file;
            counts.package = package;
            counts.done = scale * 291 * kMB;
            counts.itemDone = 400 * kMB;
            dialog.ShowCounts(counts);
            now = 5000;
            counts.done = scale * 312 * kMB;
            counts.itemDone = 700 * kMB;
            dialog.ShowCounts(counts);
            // Cleared before now goes out of scope, so the clock never reads a dead variable.
            dialog.SetClock({});
        };
        DlgDownload download(nullptr, {{1, updaterlib::kOperationInstall}});
        ok &= Save(download, folder, "download",
                   [&] { feed(download, updaterlib::ProgressEvent::kDownloading, 2,
                              "Europe/Germany/germany_2024_06.fpk", "Germany 2024.06"); });
        DlgDownload removing(nullptr, {{1, updaterlib::kOperationUninstall}});
        ok &= Save(removing, folder, "download-uninstall",
                   [&] { feed(removing, updaterlib::ProgressEvent::kRemoving, 1,
                              "Europe/Austria/austria_2024_06.fpk"); });
        DlgInstStep3 install(nullptr);
        // No afterShow: the page as it is before any counts arrive.
        ok &= Save(install, folder, "step3-start");
        // The same dialog again, now with counts fed in; the earlier picture is already saved.
        ok &= Save(install, folder, "step3", [&] {
            feed(install, updaterlib::ProgressEvent::kInstalling, 1,
                 "Quorva GPS Navigation/Maps/Europe/germany_2024_06.fpk");
        });
        // One package downloading while another is written: the two parts and the whole.
        for (const bool onDevice : {false, true}) {
            // onDevice picks the picture name; both dialogs get the same counts.
            DlgInstall both(nullptr, {{1, updaterlib::kOperationInstall}}, onDevice);
            ok &= Save(both, folder, onDevice ? "install-device" : "install", [&] {
                int64_t now = 0;
                both.SetClock([&now] { return now; });
                // Two rounds, at 0 and 5000 ms, with step 0 and then 1. At step 1 the download is
                // at 2622 of 4960 MB with its item at 505 of 1210 MB, and the landing is at 1080
                // of 2480 MB.
                for (const int64_t at : {0, 5000}) {
                    now = at;
                    const uint64_t step = static_cast<uint64_t>(at) / 5000;
                    ProgressRelay::Counts download;
                    download.kind = updaterlib::ProgressEvent::kDownloading;
                    download.total = 2 * 2480 * kMB;
                    download.done = 2 * (1290 + 21 * step) * kMB;
                    download.itemTotal = 1210 * kMB;
                    download.itemDone = (400 + 105 * step) * kMB;
                    download.text = "Europe/Germany/germany_2024_06.fpk";
                    download.package = "Germany 2024.06";
                    // Each ShowCounts draws at once; the download's counts are stored before the
                    // landing's, so the landing's are the latest when the second call draws.
                    both.ShowCounts(download);
                    ProgressRelay::Counts landing;
                    landing.kind = updaterlib::ProgressEvent::kInstalling;
                    landing.total = 2480 * kMB;
                    landing.done = (1020 + 60 * step) * kMB;
                    landing.text = "Quorva GPS Navigation/Maps/Europe/austria_2024_06.fpk";
                    both.ShowCounts(landing);
                }
                // Cleared before now goes out of scope, as in feed.
                both.SetClock({});
            });
        }
        DlgInstStep3 uninstall(nullptr, nullptr, true);
        ok &= Save(uninstall, folder, "step3-uninstall", [&] {
            feed(uninstall, updaterlib::ProgressEvent::kRemoving, 1,
                 "Quorva GPS Navigation/Maps/Europe/austria_2024_06.fpk");
        });
    }
    // Both dialogs in install and uninstall form, which makes four pictures.
    for (const bool uninstall : {false, true}) {
        InstFailedDialog failed;
        failed.SetUninstall(uninstall);
        ok &= Save(failed, folder, uninstall ? "failed-uninstall" : "failed");
        InstSuccessDialog succeeded;
        succeeded.SetUninstall(uninstall);
        ok &= Save(succeeded, folder, uninstall ? "success-uninstall" : "success");
    }
    {
        // The results with what happened to each package; the failure's list is long enough
        // to scroll.
        using Kind = updaterlib::PackageOutcome::Kind;
        // An outcome has no reason and does not keep the old version unless the caller says
        // otherwise.
        auto outcome = [](Kind kind, const char* title, const char* version,
                          const char* oldVersion, const char* reason = "", bool kept = false) {
            updaterlib::PackageOutcome o;
            o.kind = kind;
            o.title = title;
            o.version = version;
            o.oldVersion = oldVersion;
            o.reason = reason;
            o.oldKept = kept;
            return o;
        };
        // Reasons are in Czech for language 1029 and in English for any other language.
        const bool czech = lcid == 1029;
        // Four failures, of which the first and the third keep the old version.
        updaterlib::PackageOutcomes failures = {
            outcome(Kind::kFailed, "Germany", "2012.1", "2011.1",
                    czech ? "Server není dostupný." : "The server cannot be reached.", true),
            outcome(Kind::kFailed, "Austria", "2012.1", "",
                    czech ? "Na kartě není dost místa." : "The card is full."),
            outcome(Kind::kFailed, "Czech Republic and Slovakia with all points of interest",
                    "2012.1", "2011.1",
                    czech ? "Soubor na serveru je poškozený." : "The file on the server is damaged.",
                    true),
            outcome(Kind::kFailed, "Italy", "2012.1", "2011.1",
                    czech ? "Zařízení bylo odpojeno." : "The device was disconnected."),
        };
        InstFailedDialog failed;
        failed.SetOutcomes(failures, false);
        ok &= Save(failed, folder, "failed-details");
        InstSuccessDialog succeeded;
        // One outcome of each kind except failure: one installed, two updated and one removed.
        succeeded.SetOutcomes({outcome(Kind::kInstalled, "Poland", "2012.1", ""),
                               outcome(Kind::kUpdated, "Germany", "2012.1", "2011.1"),
                               outcome(Kind::kUpdated, "Czech Republic", "2012.1", "2011.1"),
                               outcome(Kind::kRemoved, "France", "", "2010.2")},
                              false);
        ok &= Save(succeeded, folder, "success-details");
    }
    {
        ConnDevSplashDlg splash;
        ok &= Save(splash, folder, "splash");
    }
    {
        // Built and shown rather than run with exec(), so Save can capture it without a modal
        // loop.
        QMessageBox question(QMessageBox::Question, Text("MB_CAP_TOV"), Text("MB_TEXT_Q_INSTEND"),
                             QMessageBox::Yes | QMessageBox::No);
        ok &= Save(question, folder, "question");
    }
    {
        // The grid in a frame like the install page's, with its two size labels.
        const std::filesystem::path data =
            std::filesystem::temp_directory_path() / ("tov_gallery_" + std::to_string(getpid()));
        // create_directories also makes missing parents and throws if it fails.
        std::filesystem::create_directories(data);
        updaterlib::PackageDatabase db;
        // A failed fill marks the run as failed; the folder is removed either way.
        if (FillDemoDatabase(db, data.string())) {
            // One map is being prepared already: preselected, with the device picture.
            db.ExecuteNonQuery("UPDATE tov_packages SET status = 2 WHERE name = 'map-at'");
            // Germany 2011.1 is on the card; 2012.1 is offered as its update.
            db.ExecuteNonQuery(
                "UPDATE tov_packages SET status = 4 WHERE name = 'map-de' AND version = '2011.1'");
            QWidget page;
            page.resize(640, 420);
            auto* layout = new QVBoxLayout(&page);  // children belong to the page
            auto* grid = new InstallGrid(&page);
            auto* size = new QLabel(&page);
            auto* change = new QLabel(&page);
            auto* install = new QPushButton(Text("DLG_TI_BTN_INSTALL"), &page);
            layout->addWidget(grid, 1);
            // Made without a parent; the addLayout calls below give each one its owner.
            auto* row = new QHBoxLayout;
            auto* labels = new QVBoxLayout;
            labels->addWidget(size);
            labels->addWidget(change);
            row->addLayout(labels, 1);
            row->addWidget(install);
            layout->addLayout(row);
            grid->SetLabels(Text("DLG_TI_SIZE"), size, Text("DLG_TI_DIFFSIZE"), change, install);
            grid->Fill(db, false);
            grid->SetPageEnabled(true);
            // Every item at any depth whose text starts with Germany is toggled.
            for (auto* item : grid->findItems("Germany", Qt::MatchRecursive | Qt::MatchStartsWith)) {
                grid->ToggleRow(item);
            }
            ok &= Save(page, folder, "grid");
            // From a bundle made for the application and two maps: the others are not there.
            const std::filesystem::path bundle = data / "bundle";
            // The files mirror the name/version/file part of each package's server path, for the
            // application and two maps only.
            for (const char* file : {"navigator/1.0/navigator.dat", "map-de/2012.1/map-de.dat",
                                     "map-cz/1.0/map-cz.dat"}) {
                std::filesystem::create_directories((bundle / "files" / file).parent_path());
                // Each file holds a short text, not real package data.
                std::ofstream(bundle / "files" / file) << "bundled";
            }
            // A new source and then a new Fill, so the grid is rebuilt against the bundle and
            // Germany is toggled again.
            grid->SetSource(kestrova_wizard::FolderSource::FromAddress(bundle.string()));
            grid->Fill(db, false);
            for (auto* item : grid->findItems("Germany", Qt::MatchRecursive | Qt::MatchStartsWith)) {
                grid->ToggleRow(item);
            }
            ok &= Save(page, folder, "grid-bundle");
        } else {
            ok = false;
        }
        // Runs whether the fill worked or not.
        std::filesystem::remove_all(data);
    }
    return ok ? 0 : 1;
}
