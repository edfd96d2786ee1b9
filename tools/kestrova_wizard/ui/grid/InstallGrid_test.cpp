/*
 * Exercises InstallGrid against a real PackageDatabase that each test creates in its own temporary
 * folder. A test writes a catalogue of groups and packages with Catalogue and optionally sets
 * statuses. It then calls Fill in install or uninstall mode and inspects the tree, the check, lock
 * and icon roles, the orders and the size totals. It also checks the texts of the labels and
 * button handed to the grid in SetUp. Helpers find a package's id by SQL on tov_packages and map
 * it to rows through RowsOf, so every lookup depends on Fill having run after the last database
 * change.
 */
#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quorvalib/files/TestTempFolder.h"
#include "quorvalib/localization/LocalizationConfig.h"
#include "quorvalib/sqlite/Command.h"
#include "tools/kestrova_wizard/ui/grid/InstallGridDelegate.h"
#include "tools/kestrova_wizard/ui/testing/UiTest.h"
#include "tools/curl_http/FolderSource.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageDatabase.h"

namespace kestrova_wizard::ui {
namespace {

using namespace updaterlib;

// Sizes in the catalogue are given in bytes; the expected texts below divide by this, e.g. 3 * kMB
// / 2 shows as 1.50 MB.
constexpr uint32_t kMB = 1024 * 1024;

// Fixed language passed to the database's Init so package texts are looked up the same way in
// every run.
class English final : public quorvalib::localization::LocalizationConfig {
public:
    std::string GetLanguageCode() const override { return "1033"; }
    std::string GetLanguageName() const override { return "english"; }
};

// One package of a catalogue. Only name, groups and size must be given; the rest defaults to an
// optional, non-mandatory map at version 1.0 with no files.
struct Spec {
    std::string name;
    std::vector<std::string> groups;
    uint32_t size;
    int32_t type = kTypeMap;
    bool mandatory = false;
    std::string description = "";
    std::string version = "1.0";
    std::vector<PackageFile> files = {};
};

class InstallGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetLabels comes before any Fill, so every later fill and toggle writes its totals into
        // size_, change_ and install_.
        ASSERT_EQ(db_.Init(folder_.Path(), &language_), PackageDatabase::kOk);
        grid_.SetLabels("Selected:", &size_, "Change:", &change_, &install_);
        grid_.resize(600, 400);
    }

    // Groups: apps, maps > europe, extras, skins; each package in the groups it names.
    void Catalogue(const std::vector<Spec>& specs) {
        // Every group is created with type kTypeMap, and only maps carries a description, which
        // the tree shows in parentheses.
        auto group = [](const std::string& name, const std::string& parent,
                        const std::string& description = "") {
            PackageGroup g;
            g.name = name;
            g.parent_name = parent;
            g.translation = name;
            g.description = description;
            g.type = kTypeMap;
            return g;
        };
        std::vector<Package> packages;
        for (const Spec& s : specs) {
            Package p(s.name, s.version, s.type, s.mandatory);
            // Each package enters as available with no operation; tests change the status
            // afterwards with SetStatus before filling.
            p.status = kStatusAvailable;
            p.operation = kOperationNone;
            p.groups = s.groups;
            p.translation = s.name;
            p.description = s.description;
            p.size = s.size;
            p.files = s.files;
            packages.push_back(p);
        }
        ASSERT_EQ(db_.UpdateDatabase({group("apps", ""), group("maps", "", "all maps"),
                                      group("europe", "maps"), group("extras", ""),
                                      group("skins", "")},
                                     packages),
                  PackageDatabase::kOk);
    }
    // Returns -1 when no package has the name. Should several versions share it, the query's first
    // row is taken, so tests with two versions use the overload below.
    int32_t Id(const std::string& name) {
        quorvalib::sqlite::Command select(db_);
        EXPECT_TRUE(select.Create("SELECT id FROM tov_packages WHERE name = ?"));
        select.Bind(name, 1);
        return select.GetRow() ? select.GetInt(0) : -1;
    }
    void SetStatus(const std::string& name, int32_t status) {
        // A missing name passes -1 on, and the assertion then fails on the database's result.
        ASSERT_EQ(db_.SetPackageStatus(Id(name), status), PackageDatabase::kOk);
    }
    int32_t Id(const std::string& name, const std::string& version) {
        quorvalib::sqlite::Command select(db_);
        EXPECT_TRUE(select.Create("SELECT id FROM tov_packages WHERE name = ? AND version = ?"));
        select.Bind(name, 1);
        select.Bind(version, 2);
        return select.GetRow() ? select.GetInt(0) : -1;
    }
    // A package shown in several groups has one row per group, and index picks among them. nullptr
    // means the package has no row at all, e.g. in uninstall mode for something not installed.
    QTreeWidgetItem* Row(const std::string& name, size_t index = 0) {
        const auto rows = grid_.RowsOf(Id(name));
        return index < rows.size() ? rows[index] : nullptr;
    }
    bool Checked(const std::string& name, size_t index = 0) {
        QTreeWidgetItem* row = Row(name, index);
        // A missing row counts as unchecked, so Checked is also false for packages the grid does
        // not show.
        return row && row->checkState(InstallGrid::kNameColumn) == Qt::Checked;
    }
    bool Locked(const std::string& name) {
        // Dereferences the row without a check, so the package must have a row in the current
        // fill.
        return Row(name)->data(InstallGrid::kNameColumn, InstallGrid::kLockedRole).toBool();
    }
    int Icon(const std::string& name) {
        const QVariant icon = Row(name)->data(InstallGrid::kNameColumn, InstallGrid::kIconRole);
        return icon.isValid() ? icon.toInt() : -1;
    }
    // Orders holds one entry per package, marked or not; -1 here means the package has no entry at
    // all, which differs from kOperationNone.
    int32_t OrderOf(const std::string& name) {
        for (const PackageOrder& order : grid_.Orders()) {
            if (order.id == Id(name)) return order.operation;
        }
        return -1;
    }
    // Every row label of the tree, indented by depth.
    std::vector<std::string> Labels() {
        std::vector<std::string> labels;
        // Depth-first, parents before children, two spaces per level, with the size column
        // appended after " | " only when it is non-empty. For example, a map at depth 2 gives "
        // cz | 700.00 MB".
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            labels.push_back(std::string(depth * 2, ' ') + item->text(0).toStdString() +
                             (item->text(1).isEmpty() ? "" : " | " + item->text(1).toStdString()));
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < grid_.topLevelItemCount(); ++i) walk(grid_.topLevelItem(i), 0);
        return labels;
    }

    // Members are destroyed in reverse order, so grid_ goes before the labels and button it was
    // handed, and db_ goes before folder_, which holds the database.
    std::unique_ptr<quorvalib::localization::LocaleManager> locales_ =
        testing::LoadLocales(testing::kEnglish);
    TestTempFolder folder_;
    English language_;
    PackageDatabase db_;
    QLabel size_;
    QLabel change_;
    QPushButton install_;
    InstallGrid grid_;
};

TEST_F(InstallGridTest, ShowsTheGroupTreeFullyExpandedWithSizesAndDescriptions) {
    // 3 * kMB / 2 bytes is 1.5 MB and shows as 1.50 MB. The groups extras and skins hold no
    // package here and get no row.
    Catalogue({{"nav", {"apps"}, 3 * kMB / 2, kTypeApplication, false, "the application"},
               {"cz", {"europe"}, 700 * kMB},
               {"de", {"europe"}, 500 * kMB}});
    ASSERT_TRUE(grid_.Fill(db_, false));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"apps", "  nav (the application) | 1.50 MB",
                                                  "maps (all maps)", "  europe",
                                                  "    cz | 700.00 MB", "    de | 500.00 MB"}));
    for (QTreeWidgetItem* item = grid_.topLevelItem(0); item; item = grid_.itemBelow(item)) {
        // Group rows are the only ones with children; they must all be expanded and none may offer
        // a check box.
        if (item->childCount() > 0) {
            EXPECT_TRUE(item->isExpanded()) << item->text(0).toStdString();
            EXPECT_FALSE(item->data(0, InstallGrid::kCheckableRole).toBool());
        }
    }
    EXPECT_EQ(grid_.headerItem()->text(0), "Name");
    EXPECT_EQ(grid_.headerItem()->text(1), "Size");
}

// The file `path` of a version, downloaded from its version's folder.
PackageFile FileOf(const std::string& path, const std::string& version, const char* md5,
                   std::vector<PackageFilePatch> patches = {}) {
    // The source path places each version's files under a folder named after the version. The
    // bundle below mirrors that layout as files/<version>/<path>.
    PackageFile file;
    file.file_path = path;
    file.target_dir = "maps";
    Md5TextToBytes(md5, file.md5);
    file.source_path = "http://updates.example/files/" + version + "/" + path;
    file.patches = std::move(patches);
    return file;
}

// A map update with a patch from the installed map shows the patch as its size, and the
// labels count it; packages a bundle lacks files of are shown so and cannot be marked, not
// even a skin, which is marked by default; with a server as the source nothing is lacking.
TEST_F(InstallGridTest, SizesAreTheDownloadsAndWhatTheFolderLacksIsNotOffered) {
    constexpr char kOld[] = "000102030405060708090a0b0c0d0e0f";
    const Spec installed{"cz", {"europe"}, 1434 * kMB, kTypeMap, false, "", "1.0",
                         {FileOf("cz.map", "1.0", kOld)}};
    Catalogue({installed});
    // The status is set before the second catalogue, so 1.0 counts as installed when 2.0 arrives.
    SetStatus("cz", kStatusInstalled);
    PackageFilePatch patch;
    Md5TextToBytes(kOld, patch.source_md5);
    patch.url = "http://updates.example/files/.patches/p";
    patch.size = 63 * kMB;
    Md5TextToBytes("ffeeddccbbaa99887766554433221100", patch.md5);
    Catalogue({installed,
               {"cz", {"europe"}, 1434 * kMB, kTypeMap, false, "", "2.0",
                {FileOf("cz.map", "2.0", "101112131415161718191a1b1c1d1e1f", {patch})}},
               {"de", {"europe"}, 500 * kMB, kTypeMap, false, "", "1.0",
                {FileOf("de.map", "1.0", "202122232425262728292a2b2c2d2e2f")}},
               {"night", {"skins"}, kMB, kTypeSkin, false, "", "1.0",
                {FileOf("night.skin", "1.0", "303132333435363738393a3b3c3d3e3f")}}});
    // The bundle holds the new Czech map only (its files under files/, as the export lays them).
    TestTempFolder bundle;
    std::filesystem::create_directories(bundle / "files/2.0");
    std::ofstream(bundle / "files/2.0/cz.map") << "map";
    // With a folder as the source, a package counts as available only when the bundle holds its
    // files. Only cz 2.0 is present, so de and night are lacking.
    grid_.SetSource(FolderSource::FromAddress(bundle.Path()));
    ASSERT_TRUE(grid_.Fill(db_, false));

    QTreeWidgetItem* update = grid_.RowsOf(Id("cz", "2.0")).at(0);
    EXPECT_EQ(update->text(0).toStdString(),
              "cz  [1.0 \u2192 2.0: 63 MB to download (1.4 GB map)]");
    EXPECT_EQ(update->text(1).toStdString(), "63.00 MB");
    EXPECT_FALSE(grid_.NotAvailable(Id("cz", "2.0")));
    for (const char* lacking : {"de", "night"}) {
        SCOPED_TRACE(lacking);
        EXPECT_TRUE(grid_.NotAvailable(Id(lacking)));
        EXPECT_TRUE(Row(lacking)->text(0).endsWith(" \u2014 not available from this source"))
            << Row(lacking)->text(0).toStdString();
        EXPECT_FALSE(Checked(lacking));
        // A lacking package stays unchecked even though night, as a skin, would be preselected,
        // and ToggleRow refuses it.
        EXPECT_FALSE(grid_.ToggleRow(Row(lacking)));
        EXPECT_EQ(OrderOf(lacking), kOperationNone);
    }
    EXPECT_EQ(grid_.MarkedSize(), 0);

    ASSERT_TRUE(grid_.ToggleRow(update));
    // The marked size is the whole new map, while the download is only the patch.
    EXPECT_EQ(grid_.MarkedSize(), 1434 * kMB);
    EXPECT_EQ(grid_.MarkedDownload(), 63 * kMB);
    EXPECT_EQ(size_.text().toStdString(), "Selected: 1.40 GB (63.00 MB to download)");
    // The change is 0.00 MB because the 1434 MB marked replaces the installed 1434 MB of version
    // 1.0.
    EXPECT_EQ(change_.text().toStdString(), "Change: 0.00 MB");

    // Without a folder source nothing is lacking, so after refilling the skin night is preselected
    // again and its 1 MB is the only selection.
    grid_.SetSource(std::nullopt);
    ASSERT_TRUE(grid_.Fill(db_, false));
    EXPECT_FALSE(grid_.NotAvailable(Id("de")));
    EXPECT_FALSE(Row("de")->text(0).contains("not available"));
    EXPECT_TRUE(Checked("night"));
    EXPECT_EQ(size_.text().toStdString(), "Selected: 1.00 MB");
}

TEST_F(InstallGridTest, MandatoryPackagesAreLockedInBothModes) {
    Catalogue({{"nav", {"apps"}, 10 * kMB, kTypeApplication, true}, {"cz", {"europe"}, kMB}});
    ASSERT_TRUE(grid_.Fill(db_, false));
    // In install mode a mandatory package is checked, locked and ordered for install as soon as
    // the grid is filled.
    EXPECT_TRUE(Checked("nav"));
    EXPECT_TRUE(Locked("nav"));
    EXPECT_EQ(OrderOf("nav"), kOperationInstall);
    EXPECT_EQ(grid_.MarkedSize(), 10 * kMB);

    // Neither the grid's toggle, nor a click on the box, nor Space unchecks it.
    grid_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
    EXPECT_FALSE(grid_.ToggleRow(Row("nav")));
    const QRect cell = grid_.visualItemRect(Row("nav"));
    // Clicks the centre of the same rectangle the delegate draws the check image into, so this
    // runs through the delegate's editorEvent.
    QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {},
                      InstallGridDelegate::CheckRect(cell).center());
    grid_.setCurrentItem(Row("nav"));
    QTest::keyClick(&grid_, Qt::Key_Space);
    EXPECT_TRUE(Checked("nav"));
    EXPECT_EQ(grid_.MarkedSize(), 10 * kMB);

    SetStatus("nav", kStatusInstalled);
    SetStatus("cz", kStatusInstalled);
    // In uninstall mode the mandatory package stays locked but unchecked, so it can never be
    // ordered for removal.
    ASSERT_TRUE(grid_.Fill(db_, true));
    EXPECT_FALSE(Checked("nav"));
    EXPECT_TRUE(Locked("nav"));
    EXPECT_FALSE(grid_.ToggleRow(Row("nav")));
    EXPECT_EQ(OrderOf("nav"), kOperationNone);
}

TEST_F(InstallGridTest, MouseAndSpaceToggleAnOrdinaryPackage) {
    Catalogue({{"cz", {"europe"}, 7 * kMB}});
    ASSERT_TRUE(grid_.Fill(db_, false));
    grid_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
    const QRect cell = grid_.visualItemRect(Row("cz"));
    QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {},
                      InstallGridDelegate::CheckRect(cell).center());
    EXPECT_TRUE(Checked("cz"));
    EXPECT_EQ(OrderOf("cz"), kOperationInstall);
    // A click on the text selects, it does not toggle.
    QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(Checked("cz"));
    grid_.setCurrentItem(Row("cz"));
    QTest::keyClick(&grid_, Qt::Key_Space);
    EXPECT_FALSE(Checked("cz"));
    EXPECT_EQ(OrderOf("cz"), kOperationNone);
    EXPECT_EQ(grid_.MarkedSize(), 0);
}

TEST_F(InstallGridTest, APackageInTwoGroupsIsKeptInStepAndCountedOnce) {
    Catalogue({{"shared", {"europe", "extras"}, 40 * kMB}, {"cz", {"europe"}, kMB}});
    ASSERT_TRUE(grid_.Fill(db_, false));
    // The package sits in europe and extras, so it has one row in each group.
    ASSERT_EQ(grid_.RowsOf(Id("shared")).size(), 2u);
    EXPECT_TRUE(grid_.ToggleRow(Row("shared", 1)));
    EXPECT_TRUE(Checked("shared", 0));
    EXPECT_TRUE(Checked("shared", 1));
    EXPECT_EQ(grid_.MarkedSize(), 40 * kMB);
    // Two entries, one for shared and one for cz, even though shared has two rows.
    EXPECT_EQ(grid_.Orders().size(), 2u);  // one entry per package

    EXPECT_TRUE(grid_.ToggleRow(Row("shared", 0)));
    EXPECT_FALSE(Checked("shared", 1));
    EXPECT_EQ(grid_.MarkedSize(), 0);
}

TEST_F(InstallGridTest, SkinsTranslationsAndPreparingPackagesArePreselected) {
    Catalogue({{"night", {"skins"}, 2 * kMB, kTypeSkin},
               {"czech", {"skins"}, kMB, kTypeTranslation},
               {"day", {"skins", "extras"}, 3 * kMB, kTypeSkin, true},
               {"cz", {"europe"}, 5 * kMB},
               {"de", {"europe"}, 8 * kMB}});
    // A package that is being prepared counts as chosen already, so it is preselected and shows
    // the pending device icon.
    SetStatus("de", kStatusPreparing);
    ASSERT_TRUE(grid_.Fill(db_, false));
    for (const char* name : {"night", "czech", "day", "de"}) {
        EXPECT_TRUE(Checked(name)) << name;
        EXPECT_EQ(OrderOf(name), kOperationInstall) << name;
    }
    EXPECT_FALSE(Locked("night"));
    EXPECT_FALSE(Checked("cz"));
    EXPECT_EQ(Icon("de"), InstallGrid::kImageDevicePending);
    EXPECT_EQ(Icon("cz"), -1);
    // The mandatory skin stands in two groups and is counted once.
    EXPECT_EQ(grid_.MarkedSize(), (2 + 1 + 3 + 8) * int64_t{kMB});
}

TEST_F(InstallGridTest, SizeLabelsSwitchToGigabytesAboveAThousandTwentyFourMegabytes) {
    Catalogue({{"cz", {"europe"}, 700 * kMB}, {"de", {"europe"}, 500 * kMB},
               {"big", {"europe"}, 1024 * kMB}});
    ASSERT_TRUE(grid_.Fill(db_, false));
    EXPECT_EQ(size_.text(), "Selected: 0.00 MB");
    grid_.ToggleRow(Row("cz"));
    grid_.ToggleRow(Row("de"));
    // 700 + 500 = 1200 MB, and 1200 / 1024 = 1.17 GB. The change matches the selection because
    // nothing installed is replaced.
    EXPECT_EQ(size_.text(), "Selected: 1.17 GB");
    EXPECT_EQ(change_.text(), "Change: 1.17 GB");
    grid_.ToggleRow(Row("cz"));
    grid_.ToggleRow(Row("de"));
    grid_.ToggleRow(Row("big"));
    // Exactly 1024 MB stays in megabytes, so the switch to GB happens only above that.
    EXPECT_EQ(size_.text(), "Selected: 1024.00 MB");
}

TEST_F(InstallGridTest, AnUpdateReleasesTheSizeOfTheVersionItReplaces) {
    Catalogue({{"cz", {"europe"}, 100 * kMB}});
    SetStatus("cz", kStatusInstalled);
    PackageGroup europe;
    // A newer version of cz, 130 MB, replaces the installed one of 100 MB.
    Package newer("cz", "2.0", kTypeMap, false);
    newer.status = kStatusAvailable;
    newer.operation = kOperationNone;
    newer.groups = {"europe"};
    newer.translation = "cz";
    newer.size = 130 * kMB;
    auto group = [](const std::string& name, const std::string& parent) {
        PackageGroup g;
        g.name = name;
        g.parent_name = parent;
        g.translation = name;
        g.type = kTypeMap;
        return g;
    };
    // The second catalogue holds only cz 2.0, and the installed 1.0 remains in the database, which
    // gives ReleasedSize its 100 MB.
    ASSERT_EQ(db_.UpdateDatabase({group("maps", ""), group("europe", "maps")}, {newer}),
              PackageDatabase::kOk);
    ASSERT_TRUE(grid_.Fill(db_, false));
    ASSERT_EQ(grid_.topLevelItemCount(), 1);
    // The path is maps, then europe, then cz; the assertion above shows only maps has packages, so
    // it is the only top-level row.
    QTreeWidgetItem* row = grid_.topLevelItem(0)->child(0)->child(0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(grid_.ToggleRow(row));
    EXPECT_EQ(grid_.MarkedSize(), 130 * int64_t{kMB});
    EXPECT_EQ(grid_.ReleasedSize(), 100 * int64_t{kMB});
    // 130 MB marked minus 100 MB released gives 30.00 MB.
    EXPECT_EQ(change_.text(), "Change: 30.00 MB");
}

TEST_F(InstallGridTest, UninstallModeOrdersRemovalsAndShowsTheFreedSpace) {
    Catalogue({{"cz", {"europe"}, 300 * kMB}, {"de", {"europe"}, kMB}, {"at", {"europe"}, kMB}});
    SetStatus("cz", kStatusInstalled);
    SetStatus("de", kStatusPrepared);
    ASSERT_TRUE(grid_.Fill(db_, true));
    // Uninstall mode lists only installed or prepared packages; at is merely available, so it has
    // no row.
    EXPECT_EQ(Row("at"), nullptr);  // nothing to remove
    EXPECT_EQ(Icon("cz"), InstallGrid::kImageDeviceInstalled);
    EXPECT_EQ(Icon("de"), InstallGrid::kImageDevicePending);
    EXPECT_FALSE(Checked("cz"));
    EXPECT_TRUE(grid_.ToggleRow(Row("cz")));
    EXPECT_EQ(OrderOf("cz"), kOperationUninstall);
    EXPECT_EQ(size_.text(), "Selected: 0.00 MB");
    // The selection counts only downloads, so it stays at 0 while the change shows the 300 MB that
    // removal frees.
    EXPECT_EQ(change_.text(), "Change: -300.00 MB");
    EXPECT_EQ(grid_.MarkedSize() - grid_.ReleasedSize(), -300 * int64_t{kMB});
    EXPECT_TRUE(grid_.ToggleRow(Row("cz")));
    EXPECT_EQ(OrderOf("cz"), kOperationNone);
    EXPECT_EQ(grid_.ReleasedSize(), 0);
}

TEST_F(InstallGridTest, InstallIsEnabledOnlyWithMarksWhileThePageIsEnabled) {
    Catalogue({{"cz", {"europe"}, kMB}});
    ASSERT_TRUE(grid_.Fill(db_, false));
    grid_.SetPageEnabled(true);
    EXPECT_FALSE(install_.isEnabled());  // nothing marked
    grid_.ToggleRow(Row("cz"));
    EXPECT_TRUE(install_.isEnabled());
    grid_.SetPageEnabled(false);  // a synchronization runs
    // The button follows both conditions: it is enabled only while the page is enabled and at
    // least one package is marked.
    EXPECT_FALSE(install_.isEnabled());
    grid_.SetPageEnabled(true);
    grid_.ToggleRow(Row("cz"));
    EXPECT_FALSE(install_.isEnabled());
}

TEST_F(InstallGridTest, EachFillReplacesRowsOrdersAndTotals) {
    Catalogue({{"cz", {"europe"}, 2 * kMB}, {"de", {"europe"}, 3 * kMB}});
    ASSERT_TRUE(grid_.Fill(db_, false));
    grid_.ToggleRow(Row("cz"));
    ASSERT_TRUE(grid_.Fill(db_, false));
    EXPECT_FALSE(Checked("cz"));
    EXPECT_EQ(grid_.MarkedSize(), 0);
    EXPECT_EQ(grid_.RowsOf(Id("cz")).size(), 1u);
    // Four rows: maps, europe, cz and de. The refill adds no duplicates and keeps no marks from
    // the previous fill.
    EXPECT_EQ(Labels().size(), 4u);
}

TEST_F(InstallGridTest, SizesAboveTwoGigabytesStayPositive) {
    // 3 * 1024 MB is 3221225472 bytes, more than a signed 32-bit int holds, so any signed 32-bit
    // step on the way would turn the size negative.
    Catalogue({{"planet", {"europe"}, 3u * 1024 * kMB}});
    ASSERT_TRUE(grid_.Fill(db_, false));
    // The size column stays in megabytes even above 1024 MB; only the totals label switches to
    // gigabytes.
    EXPECT_EQ(Row("planet")->text(1), "3072.00 MB");
    grid_.ToggleRow(Row("planet"));
    EXPECT_EQ(size_.text(), "Selected: 3.00 GB");
}

TEST_F(InstallGridTest, AnUpdateShowsBothVersionsAndEveryRowItsWholeText) {
    Catalogue({{"de", {"europe"}, 500 * kMB, kTypeMap, false, "", "2011.1"},
               {"de", {"europe"}, 600 * kMB, kTypeMap, false, "", "2012.1"},
               {"cz", {"europe"}, 700 * kMB, kTypeMap, false, "a long description"}});
    {
        quorvalib::sqlite::Command select(db_);
        // Picks the older version by its version string, because the name alone matches two rows.
        ASSERT_TRUE(select.Create("SELECT id FROM tov_packages WHERE name = 'de' AND version = ?"));
        select.Bind(std::string("2011.1"), 1);
        ASSERT_TRUE(select.GetRow());
        ASSERT_EQ(db_.SetPackageStatus(select.GetInt(0), kStatusInstalled), PackageDatabase::kOk);
    }
    ASSERT_TRUE(grid_.Fill(db_, false));
    EXPECT_EQ(Labels(), (std::vector<std::string>{
                            "maps (all maps)", "  europe",
                            "    cz (a long description) | 700.00 MB",
                            "    de  [2011.1 \u2192 2012.1] | 600.00 MB"}));
    int packages = 0;
    for (QTreeWidgetItem* item = grid_.topLevelItem(0); item; item = grid_.itemBelow(item)) {
        if (item->childCount() > 0) continue;
        ++packages;
        // The tooltip repeats the full name text, so a name the delegate elides can still be read
        // whole.
        EXPECT_EQ(item->toolTip(InstallGrid::kNameColumn), item->text(InstallGrid::kNameColumn));
    }
    EXPECT_EQ(packages, 2);
    // Uninstall mode offers the installed version alone.
    ASSERT_TRUE(grid_.Fill(db_, true));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"maps (all maps)", "  europe",
                                                  "    de | 500.00 MB"}));
}

}  // namespace
}  // namespace kestrova_wizard::ui
