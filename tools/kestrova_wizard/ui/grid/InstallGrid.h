#pragma once

// The package grid of the install page: the catalogue's group tree, fully expanded, with one
// checkable row per package (a package may stand in several groups), the order the user gave
// each package, the running sizes, two size labels and the Install button. A size is what
// the package downloads (a patch from the installed version where the catalogue lists one);
// a package the update folder lacks files of is shown as not available and cannot be marked.
//
//   grid->SetLabels(Text("DLG_TI_SIZE"), sizeLabel, Text("DLG_TI_DIFFSIZE"), changeLabel,
//                   installButton);
//   grid->Fill(*service, uninstallMode);    // after each synchronization and mode change
//   grid->SetPageEnabled(state == UpdaterService::kStateIdle);
//   service->PreparePackages(grid->Orders());
//
// User-interface thread only.

#include <QPointer>
#include <QString>
#include <QTreeWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "tools/curl_http/FolderSource.h"
#include "updaterlib/DownloadSize.h"
#include "updaterlib/PackageDatabase.h"

class QAbstractButton;
class QLabel;

namespace updaterlib {
class GroupModel;
class PackageModel;
class UpdaterService;
}  // namespace updaterlib

namespace kestrova_wizard::ui {

class InstallGrid : public QTreeWidget {
    Q_OBJECT
public:
    // The images before a row's text.
    enum Image : int {
        kImageLockedUnchecked,
        kImageUnchecked,
        kImageLockedChecked,
        kImageChecked,
        kImageRadioOff,  // not used by the grid
        kImageRadioOn,   // not used by the grid
        kImageDeviceInstalled,
        kImageDevicePending,
        kImageCount,
    };
    // Data of column 0 beside the check state (Qt::CheckStateRole).
    enum Role : int {
        kPackageIdRole = Qt::UserRole + 1,  // -1 on group rows
        kCheckableRole,
        kLockedRole,
        kIconRole,  // an Image, or -1
    };
    enum Column : int { kNameColumn, kSizeColumn };

    explicit InstallGrid(QWidget* parent = nullptr);
    ~InstallGrid() override;

    // The page's labels and button; the labels are written from now on. Not owned.
    void SetLabels(const QString& sizePrefix, QLabel* sizeLabel, const QString& changePrefix,
                   QLabel* changeLabel, QAbstractButton* installButton);
    // The update source when it is a folder (a mirror, a bundle): the next fill marks the
    // packages whose files it lacks. Nothing: a server, which is asked for each file.
    void SetSource(std::optional<kestrova_wizard::FolderSource> folder);

    // Rebuilds every row, the orders and the totals from the service's models for the mode,
    // holding the database's lock for the whole fill. False (the grid unchanged) without a
    // top-level group model.
    bool Fill(updaterlib::UpdaterService& service, bool uninstallMode);
    bool Fill(updaterlib::PackageDatabase& database, bool uninstallMode);

    // No rows, no orders, no sizes (a target that could not be used).
    void Clear();
    void SetPageEnabled(bool enabled);
    bool UninstallMode() const { return uninstallMode_; }

    // Sum of the sizes ordered for installation.
    int64_t MarkedSize() const { return markedSize_; }
    // What those download: less than MarkedSize when patches replace files.
    int64_t MarkedDownload() const { return markedDownload_; }
    // Whether the source lacks files of the package (its rows cannot be marked).
    bool NotAvailable(int32_t packageId) const { return lacking_.count(packageId) != 0; }
    // Install mode: the sizes of the versions those replace; uninstall mode: the sizes
    // ordered for removal.
    int64_t ReleasedSize() const { return releasedSize_; }
    // Every package shown with its order (1 none, 2 uninstall, 4 install), by ascending id.
    std::vector<updaterlib::PackageOrder> Orders() const;
    bool HasOrders() const;

    // Toggles a package row as a click on its check box does; false for group rows and
    // locked rows, which cannot be toggled.
    bool ToggleRow(QTreeWidgetItem* row);
    QTreeWidgetItem* RowAt(const QModelIndex& index) const { return itemFromIndex(index); }
    // Every row of the package, in tree order.
    std::vector<QTreeWidgetItem*> RowsOf(int32_t packageId) const;

    static QString FormatSize(const QString& prefix, int64_t bytes);

signals:
    // The orders or the totals changed by the user's hand.
    void OrdersChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Entry {
        int64_t size = 0;
        int64_t download = 0;
        int64_t oldSize = 0;
        int32_t order = updaterlib::kOperationNone;
        std::vector<QTreeWidgetItem*> rows;  // owned by the tree
    };

    // Groups of one model under the parent (top level when null); the rows made for the top
    // level are collected in topLevel.
    void _AddGroups(updaterlib::PackageDatabase& database, const updaterlib::GroupModel& groups,
                    QTreeWidgetItem* parent, QList<QTreeWidgetItem*>& topLevel);
    void _AddPackages(const updaterlib::PackageModel& packages, QTreeWidgetItem* parent);
    void _OnCheckChanged(int32_t packageId, bool checked);
    void _UpdateLabels();
    void _UpdateInstallButton();

    bool uninstallMode_ = false;
    bool pageEnabled_ = false;
    int64_t markedSize_ = 0;
    int64_t markedDownload_ = 0;
    int64_t releasedSize_ = 0;
    std::map<int32_t, Entry> orders_;
    std::optional<kestrova_wizard::FolderSource> folder_;
    // Read at each fill.
    std::map<int32_t, updaterlib::DownloadSize> downloads_;
    std::set<int32_t> lacking_;

    bool labelsActive_ = false;
    QString sizePrefix_;
    QString changePrefix_;
    QPointer<QLabel> sizeLabel_;
    QPointer<QLabel> changeLabel_;
    QPointer<QAbstractButton> installButton_;
};

}  // namespace kestrova_wizard::ui
