/*
 * Builds a tree of group rows and package rows from the database's group and package models for
 * the chosen mode, and keeps one Entry per package id in orders_ with its sizes, its current order
 * and every row that shows it. Fill resets everything under the database lock; _AddGroups recurses
 * through subgroups and hands each group's packages to _AddPackages, which makes the checkable
 * rows, sets the first marks and adds to the totals. A click, or Space, goes through ToggleRow to
 * _OnCheckChanged, which changes the order and totals, syncs the package's other rows, refreshes
 * the labels and Install button and emits OrdersChanged.
 */
#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <cstring>
#include <mutex>

#include "tools/curl_http/FolderPackages.h"
#include "tools/kestrova_wizard/ui/grid/InstallGridDelegate.h"
#include "tools/kestrova_wizard/ui/shared/SizeText.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "updaterlib/GroupModel.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageModel.h"
#include "updaterlib/PackageRecords.h"
#include "updaterlib/UpdaterService.h"

namespace kestrova_wizard::ui {

using updaterlib::GroupModel;
using updaterlib::PackageDatabase;
using updaterlib::PackageModel;

namespace {

constexpr int32_t kNoMode = -1;  // a model of no mode is empty and asks nothing

// Sizes go beyond 32 bits: read them whole.
int64_t SizeAt(const PackageModel& packages, int32_t row, int32_t column) {
    return packages.GetInt64(row, column);
}

}  // namespace

InstallGrid::InstallGrid(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("installGrid");
    setColumnCount(2);
    setHeaderLabels({Text("DLG_TI_PACK_NAME"), Text("DLG_TI_PACK_SIZE")});
    setItemDelegate(new InstallGridDelegate(this));  // owned by the grid (Qt parent)
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setExpandsOnDoubleClick(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    header()->setSectionResizeMode(kSizeColumn, QHeaderView::Interactive);
    // 70 pixels in the template; wide enough for "99999.99 MB" at any font.
    const int sizeWidth = fontMetrics().horizontalAdvance(" 99999.99 MB ") + 12;
    // Example: if the text measures 80 pixels the column gets 92; the floor of 70 only applies
    // with very small fonts.
    setColumnWidth(kSizeColumn, std::max(70, sizeWidth));
    header()->resizeSection(kNameColumn, 360);
}

InstallGrid::~InstallGrid() = default;

void InstallGrid::SetLabels(const QString& sizePrefix, QLabel* sizeLabel,
                            const QString& changePrefix, QLabel* changeLabel,
                            QAbstractButton* installButton) {
    sizePrefix_ = sizePrefix;
    sizeLabel_ = sizeLabel;
    changePrefix_ = changePrefix;
    changeLabel_ = changeLabel;
    installButton_ = installButton;
    // Only the size label decides this: with a null size label _UpdateLabels writes nothing, not
    // even the change label or the button, though SetPageEnabled still sets the button directly.
    labelsActive_ = sizeLabel != nullptr;
}

void InstallGrid::SetSource(std::optional<kestrova_wizard::FolderSource> folder) {
    folder_ = std::move(folder);
}

bool InstallGrid::Fill(updaterlib::UpdaterService& service, bool uninstallMode) {
    const std::shared_ptr<PackageDatabase> database = service.Database();
    // Without a database nothing is cleared and false comes back, so the rows from the previous
    // fill stay.
    return database && Fill(*database, uninstallMode);
}

bool InstallGrid::Fill(PackageDatabase& database, bool uninstallMode) {
    // One consistent view of the database: the service thread waits while the grid reads.
    std::lock_guard guard(database.Lock());
    const int32_t mode = uninstallMode ? GroupModel::kUninstall : GroupModel::kInstall;
    const GroupModel top(mode, database, GroupModel::kTopLevel);

    // Must be set before _AddGroups runs, because the recursion reads the mode from this field
    // rather than taking it as an argument.
    uninstallMode_ = uninstallMode;
    setUpdatesEnabled(false);
    clear();
    // _AddPackages adds to these totals and tests entry.order to avoid counting a package twice,
    // so both must start from zero on each fill.
    orders_.clear();
    markedSize_ = 0;
    markedDownload_ = 0;
    releasedSize_ = 0;
    // A failed read shows whole sizes and every package on offer, as before patches and folders.
    if (!updaterlib::ReadDownloadSizes(database, downloads_)) downloads_.clear();
    lacking_.clear();
    // Only install mode with a folder source checks for missing files; if the package rows cannot
    // be read, lacking_ stays empty and every package can be marked.
    if (folder_ && !uninstallMode) {
        std::vector<updaterlib::PackageRow> rows;
        if (updaterlib::ReadPackageRows(database, rows)) {
            lacking_ = kestrova_wizard::PackagesNotInFolder(*folder_, rows);
        }
    }

    // Rows are built detached and inserted in one step, so the view sees one change.
    QList<QTreeWidgetItem*> topLevel;
    // Nested group rows are attached to their parent at once; only top-level rows are gathered
    // here and added together afterwards.
    _AddGroups(database, top, nullptr, topLevel);
    addTopLevelItems(topLevel);
    expandAll();

    setUpdatesEnabled(true);
    viewport()->update();
    _UpdateLabels();
    return true;
}

void InstallGrid::_AddGroups(PackageDatabase& database, const GroupModel& groups,
                             QTreeWidgetItem* parent, QList<QTreeWidgetItem*>& topLevel) {
    const int32_t mode = uninstallMode_ ? GroupModel::kUninstall : GroupModel::kInstall;
    for (int32_t row = 0; row < groups.RowCount(); ++row) {
        const int32_t groupId = groups.GetInt(row, GroupModel::kGroupId);
        const PackageModel packages(mode, database, groupId);
        // A group without subgroups of this mode needs no query for them (most are leaves).
        const bool hasSubgroups = groups.GetInt(row, GroupModel::kChildrenCount) > 0;
        // With kNoMode the subgroup model has no rows, so the recursive call below loops zero
        // times and the recursion ends at leaves.
        const GroupModel subgroups(hasSubgroups ? mode : kNoMode, database, groupId);
        // Only this group's own counts are checked, so a group whose subgroups are all empty still
        // gets a row.
        if (packages.RowCount() == 0 && subgroups.RowCount() == 0) continue;

        QString label = QString::fromUtf8(groups.GetText(row, GroupModel::kGroupName));
        const char* description = groups.GetText(row, GroupModel::kDescription);
        if (description && *description) {
            label += QStringLiteral(" (") + QString::fromUtf8(description) + QStringLiteral(")");
        }
        auto* item = new QTreeWidgetItem(QStringList{label});  // owned by the tree once added
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // An id of -1 and a false checkable flag make ToggleRow refuse group rows and let the
        // space key fall through to the tree.
        item->setData(kNameColumn, kPackageIdRole, -1);
        item->setData(kNameColumn, kCheckableRole, false);
        if (parent) {
            parent->addChild(item);
        } else {
            topLevel.append(item);
        }
        // Subgroups go in before packages, so under each group its subgroups appear above its
        // packages.
        _AddGroups(database, subgroups, item, topLevel);
        _AddPackages(packages, item);
    }
}

void InstallGrid::_AddPackages(const PackageModel& packages, QTreeWidgetItem* parent) {
    QList<QTreeWidgetItem*> rows;
    rows.reserve(packages.RowCount());
    for (int32_t row = 0; row < packages.RowCount(); ++row) {
        const int32_t id = packages.GetInt(row, PackageModel::kId);
        const int64_t size = SizeAt(packages, row, PackageModel::kSize);
        const int64_t oldSize = SizeAt(packages, row, PackageModel::kOldSize);
        const bool mandatory = packages.GetInt(row, PackageModel::kMandatory) != 0;
        const int32_t status = packages.GetInt(row, PackageModel::kStatus);
        const int32_t type = packages.GetInt(row, PackageModel::kType);

        const auto found = downloads_.find(id);
        const updaterlib::DownloadSize download =
            found == downloads_.end() ? updaterlib::DownloadSize{size, size} : found->second;
        const bool lacking = lacking_.count(id) != 0;

        QString label = QString::fromUtf8(packages.GetText(row, PackageModel::kName));
        const char* description = packages.GetText(row, PackageModel::kDescription);
        if (description && *description) {
            label += QStringLiteral(" (") + QString::fromUtf8(description) + QStringLiteral(")");
        }
        // An update says which version it replaces, and what it downloads when that is less.
        const char* version = packages.GetText(row, PackageModel::kVersion);
        const char* oldVersion = packages.GetText(row, PackageModel::kOldVersion);
        const QString saving =
            uninstallMode_ ? QString()
                           : QString::fromStdString(updaterlib::DownloadText(download, type));
        // The bracket only appears when both versions are present and different, e.g. old "1.2"
        // and new "1.3" with no saving text give "Name  [1.2 → 1.3]".
        if (!uninstallMode_ && oldVersion && *oldVersion && version && *version &&
            std::strcmp(oldVersion, version) != 0) {
            label += QStringLiteral("  [") + QString::fromUtf8(oldVersion) +
                     QStringLiteral(" \u2192 ") + QString::fromUtf8(version) +
                     (saving.isEmpty() ? QString() : QStringLiteral(": ") + saving) + ']';
        }
        if (lacking) label += QStringLiteral(" \u2014 ") + Text("DLG_TI_NOT_IN_SOURCE");
        // Install mode shows what will be downloaded; uninstall mode shows the installed size that
        // will be freed.
        const int64_t shownSize = uninstallMode_ ? size : download.bytes;
        auto* item = new QTreeWidgetItem(  // owned by the tree once added
            QStringList{label, MegabytesText(static_cast<double>(shownSize))});
        // The whole text, however narrow the column.
        item->setToolTip(kNameColumn, label);
        if (!saving.isEmpty()) item->setToolTip(kSizeColumn, saving);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(kNameColumn, kPackageIdRole, id);
        item->setData(kNameColumn, kCheckableRole, true);

        bool checked = false;
        int icon = -1;
        int32_t order = updaterlib::kOperationNone;
        if (!uninstallMode_) {
            // Files the source cannot give: never marked, whatever the package's kind.
            checked = !lacking && (mandatory || status == updaterlib::kStatusPreparing ||
                                   type == updaterlib::kTypeSkin ||
                                   type == updaterlib::kTypeTranslation);
            // In install mode mandatory packages, packages still preparing, skins and translations
            // start checked, unless their files are lacking.
            if (status == updaterlib::kStatusPreparing) icon = kImageDevicePending;
            if (checked) order = updaterlib::kOperationInstall;
        } else {
            if (status == updaterlib::kStatusInstalled) icon = kImageDeviceInstalled;
            if (status == updaterlib::kStatusPrepared) icon = kImageDevicePending;
        }
        // ToggleRow refuses locked rows, so mandatory packages keep their first mark in either
        // mode, and lacking ones stay unchecked.
        item->setData(kNameColumn, kLockedRole, mandatory || lacking);
        if (lacking) {
            item->setForeground(kNameColumn, palette().brush(QPalette::Disabled, QPalette::Text));
            item->setForeground(kSizeColumn, palette().brush(QPalette::Disabled, QPalette::Text));
        }
        item->setData(kNameColumn, Qt::CheckStateRole, checked ? Qt::Checked : Qt::Unchecked);
        if (icon >= 0) item->setData(kNameColumn, kIconRole, icon);

        // operator[] creates the entry the first time a package is seen; later rows of the same
        // package overwrite the same values and add their row.
        Entry& entry = orders_[id];
        // Counted once per package, however many groups show it.
        if (checked && entry.order != updaterlib::kOperationInstall) {
            markedSize_ += size;
            markedDownload_ += download.bytes;
            releasedSize_ += oldSize;
        }
        entry.size = size;
        entry.download = download.bytes;
        entry.oldSize = oldSize;
        entry.order = order;
        entry.rows.push_back(item);
        rows.append(item);
    }
    parent->addChildren(rows);
}

std::vector<updaterlib::PackageOrder> InstallGrid::Orders() const {
    std::vector<updaterlib::PackageOrder> orders;
    orders.reserve(orders_.size());
    // std::map iterates in key order, which gives ascending package ids.
    for (const auto& [id, entry] : orders_) orders.push_back({id, entry.order});
    return orders;
}

bool InstallGrid::HasOrders() const {
    for (const auto& [id, entry] : orders_) {
        if (entry.order != updaterlib::kOperationNone) return true;
    }
    return false;
}

std::vector<QTreeWidgetItem*> InstallGrid::RowsOf(int32_t packageId) const {
    const auto found = orders_.find(packageId);
    // Returns a copy; an unknown id gives an empty list.
    return found == orders_.end() ? std::vector<QTreeWidgetItem*>{} : found->second.rows;
}

bool InstallGrid::ToggleRow(QTreeWidgetItem* row) {
    if (!row || !row->data(kNameColumn, kCheckableRole).toBool() ||
        row->data(kNameColumn, kLockedRole).toBool()) {
        return false;
    }
    // The new state is the opposite of the row's current one.
    const bool checked = row->checkState(kNameColumn) != Qt::Checked;
    row->setCheckState(kNameColumn, checked ? Qt::Checked : Qt::Unchecked);
    _OnCheckChanged(row->data(kNameColumn, kPackageIdRole).toInt(), checked);
    return true;
}

void InstallGrid::_OnCheckChanged(int32_t packageId, bool checked) {
    const auto found = orders_.find(packageId);
    if (found == orders_.end()) return;
    Entry& entry = found->second;
    if (uninstallMode_) {
        // Uninstall mode only changes releasedSize_; markedSize_ stays 0 after a fill there, so
        // the change label shows minus the removal total.
        if (checked && entry.order != updaterlib::kOperationUninstall) {
            entry.order = updaterlib::kOperationUninstall;
            releasedSize_ += entry.size;
        } else if (!checked && entry.order != updaterlib::kOperationNone) {
            entry.order = updaterlib::kOperationNone;
            releasedSize_ -= entry.size;
        }
    } else {
        // Example: size 500 MB, patch download 120 MB, replaced version 450 MB: marked grows by
        // 500, download by 120 and released by 450, so the change label shows 50 MB. The order
        // test makes a repeated call with the same state change nothing.
        if (checked && entry.order != updaterlib::kOperationInstall) {
            entry.order = updaterlib::kOperationInstall;
            markedSize_ += entry.size;
            markedDownload_ += entry.download;
            releasedSize_ += entry.oldSize;
        } else if (!checked && entry.order != updaterlib::kOperationNone) {
            entry.order = updaterlib::kOperationNone;
            markedSize_ -= entry.size;
            markedDownload_ -= entry.download;
            releasedSize_ -= entry.oldSize;
        }
    }
    // The same package in its other groups.
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    // The clicked row already has its new state; only the package's other rows are set here, and
    // only when they differ.
    for (QTreeWidgetItem* row : entry.rows) {
        if (row->checkState(kNameColumn) != state) row->setCheckState(kNameColumn, state);
    }
    _UpdateLabels();
    emit OrdersChanged();
}

QString InstallGrid::FormatSize(const QString& prefix, int64_t bytes) {
    const double megabytes = static_cast<double>(bytes) / kMegabyte;
    // Above 1024 megabytes the text switches to gigabytes with two decimals: 1536 megabytes gives
    // the prefix followed by "1.50 GB". Below that, MegabytesText gets the raw byte count.
    if (megabytes > 1024) {
        return prefix + ' ' + QString::number(megabytes / 1024, 'f', 2) + QStringLiteral(" GB");
    }
    return prefix + ' ' + MegabytesText(static_cast<double>(bytes));
}

void InstallGrid::_UpdateLabels() {
    if (!labelsActive_) return;
    if (sizeLabel_) {
        QString text = FormatSize(sizePrefix_, markedSize_);
        // Patches make the download smaller than what lands.
        if (!uninstallMode_ && markedDownload_ < markedSize_) {
            // An empty prefix leaves a leading space before the number, which is trimmed off here.
            const QString download = FormatSize(QString(), markedDownload_).trimmed();
            text += QStringLiteral(" (") + Text("DLG_TI_TO_DOWNLOAD").arg(download) + ')';
        }
        sizeLabel_->setText(text);
    }
    if (changeLabel_) changeLabel_->setText(FormatSize(changePrefix_, markedSize_ - releasedSize_));
    _UpdateInstallButton();
}

void InstallGrid::Clear() {
    // The mode, the download sizes and the lacking set stay as they were; the next Fill replaces
    // them.
    clear();
    orders_.clear();
    markedSize_ = 0;
    markedDownload_ = 0;
    releasedSize_ = 0;
    _UpdateLabels();
}

void InstallGrid::SetPageEnabled(bool enabled) {
    pageEnabled_ = enabled;
    _UpdateInstallButton();
}

void InstallGrid::_UpdateInstallButton() {
    // After an uninstall-mode fill nothing is marked, so the button stays disabled until the user
    // marks a package.
    if (installButton_) installButton_->setEnabled(pageEnabled_ && HasOrders());
}

void InstallGrid::keyPressEvent(QKeyEvent* event) {
    // Only plain Space on a package row is handled here; on group rows, or with modifiers, the
    // tree's own key handling runs.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (QTreeWidgetItem* row = currentItem();
            row && row->data(kNameColumn, kCheckableRole).toBool()) {
            ToggleRow(row);  // a locked row stays as it is
            event->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

}  // namespace kestrova_wizard::ui
