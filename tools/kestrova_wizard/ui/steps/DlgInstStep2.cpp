/*
 * Builds and runs the second target step, a combo box listing either the device's volumes or this
 * computer's drives with their sizes. The constructor builds the list at once; for a device that
 * means connecting off the UI thread behind a splash, and a failed connection sets gaveUp_ so Run
 * returns 1 without showing anything. Each item stores its index into volumes_ or drives_ as its
 * data and its path as its tool tip, so sorting by text keeps the mapping intact. Refresh, and for
 * drives every mount table change, rebuild the list and keep the picked path; Next checks the room
 * and records the target.
 */
#include "tools/kestrova_wizard/ui/steps/DlgInstStep2.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>
#include <QVBoxLayout>

#include "tools/install_target/SelectedTarget.h"
#include "tools/install_target/TargetChoice.h"
#include "tools/kestrova_wizard/ui/dialogs/ConnDevSplashDlg.h"
#include "tools/kestrova_wizard/ui/dialogs/ProgressText.h"
#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/shared/DialogUnits.h"
#include "tools/kestrova_wizard/ui/shared/OffThread.h"
#include "tools/kestrova_wizard/ui/shared/SizeText.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "tools/kestrova_wizard/ui/shared/WaitCursor.h"
#include "tools/kestrova_wizard/ui/steps/MountTableWatcher.h"

namespace kestrova_wizard::ui {
namespace {

// A place as people read it: its name and sizes, or its name alone where no size is reported.
template <typename Storage>
QString PlaceText(const QString& name, const Storage& place) {
    // RoomUnknown decides between the two texts: the NOSIZE text takes only the name, the other
    // takes the name, the free size and the total size in that order.
    if (RoomUnknown(place)) return Text("DLG_IS2_DRIVE_NOSIZE").arg(name);
    return Text("DLG_IS2_DRIVE")
        .arg(name, HumanSize(place.freeBytes), HumanSize(place.totalBytes));
}

}  // namespace

QString DriveName(const QString& root) {
    QString path = root;
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    // The file system's label when the root is where a volume is mounted; a folder offered
    // as a drive goes by its own name.
    const QStorageInfo volume(path);
    // The root-path comparison keeps a folder inside a volume from taking that volume's label.
    if (volume.isValid() && volume.rootPath() == path && !volume.name().isEmpty()) {
        return volume.name();
    }
    const QString folder = QFileInfo(path).fileName();
    // A root with no file name of its own, such as "/", falls back to the root exactly as given.
    return folder.isEmpty() ? root : folder;
}

DlgInstStep2::DlgInstStep2(bool device, const TargetChoiceContext& context, QWidget* parent)
    : WizardDialog(WithBanner::kYes, parent), device_(device), context_(context) {
    setObjectName("dlgInstStep2");
    const DialogUnits units(font());
    // Children belong to the dialog (Qt parent ownership).
    required_ = new QLabel(Text("DLG_IS2_REQSPACE"), this);
    required_->setObjectName("requiredLabel");
    required_->setWordWrap(true);
    caption_ = new QLabel(Text("DLG_IS2_1"), this);
    caption_->setObjectName("listCaption");
    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    list_ = new QComboBox(this);
    list_->setObjectName("targetList");
    list_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list_->setMinimumContentsLength(24);
    caption_->setBuddy(list_);
    refresh_ = new QPushButton(Text("DLG_IS2_REFRESH"), this);
    refresh_->setObjectName("refreshButton");
    refresh_->setAutoDefault(false);

    auto* refreshRow = new QHBoxLayout;
    refreshRow->addStretch(1);
    refreshRow->addWidget(refresh_);

    Body()->addSpacing(units.Y(4));
    Body()->addWidget(caption_);
    Body()->addWidget(list_);
    Body()->addLayout(refreshRow);
    Body()->addSpacing(units.Y(6));
    Body()->addWidget(required_);
    Body()->addStretch(1);

    back_ = AddButton("backButton");
    back_->setText(Text("BTN_BACK"));
    back_->setAutoDefault(false);
    next_ = AddButton("nextButton");
    next_->setText(Text("BTN_NEXT"));
    next_->setDefault(true);
    connect(refresh_, &QPushButton::clicked, this, &DlgInstStep2::_Refresh);
    connect(back_, &QPushButton::clicked, this, [this] { done(kBack); });
    connect(next_, &QPushButton::clicked, this, &DlgInstStep2::_Next);

    // The list is built before the dialog is shown, so a device connection and its retry question
    // happen during construction; gaveUp_ keeps a failure for Run.
    gaveUp_ = !_BuildList();
    // Device lists get no watcher and change only through the Refresh button.
    if (!device_) {
        // A card inserted or removed while the list is open shows at once.
        auto* watcher = new MountTableWatcher(this);  // a child (Qt parent ownership)
        watcher->setObjectName("mountWatcher");
        connect(watcher, &MountTableWatcher::Changed, this, &DlgInstStep2::_Refresh);
    }
}

// When the user gave up connecting, the dialog is never shown and the result is 1.
int DlgInstStep2::Run() { return gaveUp_ ? kBack : exec(); }

void DlgInstStep2::OnFirstShown() {
    // Runs once, after the first paint, so the label keeps this text through later shows; a
    // required size of 0 or less shows the enough-space text instead.
    if (context_.required > 0) {
        required_->setText(Text("DLG_IS2_REQSPACE") + ' ' +
                           MegabytesText(static_cast<double>(static_cast<uint64_t>(context_.required))));
    } else {
        required_->setText(Text("DLG_IS2_ENOUGHSPACE"));
    }
}

bool DlgInstStep2::_BuildList() {
    // The combo box and both candidate vectors are emptied together, because item data indexes
    // into the vector that is being rebuilt.
    list_->clear();
    volumes_.clear();
    drives_.clear();
    if (device_) return _BuildDeviceList();
    _BuildDriveList();
    return true;
}

bool DlgInstStep2::_BuildDeviceList() {
    std::optional<std::vector<DeviceVolume>> volumes;
    {
        // The connecting runs off this thread; the splash stays painted meanwhile.
        WaitCursor wait;
        ConnDevSplashDlg splash;
        splash.ShowNow();
        // volumes is read only after this block, once RunOffThread has returned and the splash and
        // wait cursor are gone.
        RunOffThread([&] { volumes = context_.lister->DeviceVolumes(); });
    }
    // No value means the connection was given up; the previous lists are already cleared at this
    // point.
    if (!volumes) return false;
    volumes_ = std::move(*volumes);
    std::vector<uint64_t> freeBytes;
    for (size_t i = 0; i < volumes_.size(); ++i) {
        // The volume's name and its sizes as people read them; the device path in the tool tip.
        const QString path = QString::fromStdString(volumes_[i].path.str());
        QString name = path;
        while (name.startsWith('\\')) name.remove(0, 1);
        while (name.endsWith('\\')) name.chop(1);
        if (name.isEmpty()) name = path;
        // The item data is the index into volumes_, which survives the sort below.
        list_->addItem(PlaceText(name, volumes_[i]), static_cast<int>(i));
        list_->setItemData(list_->count() - 1, path, Qt::ToolTipRole);
        freeBytes.push_back(volumes_[i].freeBytes);
    }
    // Sorting by text reorders the rows, so selection goes through findData and never through row
    // numbers.
    list_->model()->sort(0);
    // ChooseDefaultIndex works on vector indices, not rows; its pick is kept only when HasRoomFor
    // confirms it, and -1 otherwise makes _Preselect fall back to the first row.
    const auto chosen = ChooseDefaultIndex(freeBytes, true, context_.RequiredForRoom());
    _Preselect(chosen && HasRoomFor(volumes_[*chosen], context_.RequiredForRoom())
                   ? static_cast<int>(*chosen)
                   : -1);
    // Brings this dialog to the front again after the splash has closed.
    raise();
    activateWindow();
    return true;
}

void DlgInstStep2::_BuildDriveList() {
    drives_ = context_.lister->Drives();
    std::vector<uint64_t> freeBytes;
    for (size_t i = 0; i < drives_.size(); ++i) {
        // The volume's name and its sizes as people read them; the path in the tool tip.
        const QString root = QString::fromStdString(drives_[i].root.str());
        // Drive items follow the same scheme as volumes: the index as data, the root path as the
        // tool tip.
        list_->addItem(PlaceText(DriveName(root), drives_[i]), static_cast<int>(i));
        list_->setItemData(list_->count() - 1, root, Qt::ToolTipRole);
        freeBytes.push_back(drives_[i].freeBytes);
    }
    list_->model()->sort(0);
    const auto chosen = ChooseDefaultIndex(freeBytes, false, context_.RequiredForRoom());
    _Preselect(chosen && HasRoomFor(drives_[*chosen], context_.RequiredForRoom())
                   ? static_cast<int>(*chosen)
                   : -1);
}

void DlgInstStep2::_Preselect(int candidate) {
    // findData maps a candidate index back to its row after sorting. Example: candidate 2 sorted
    // into row 0 selects row 0; without a match the first row is selected, or none on an empty
    // list.
    const int item = candidate >= 0 ? list_->findData(candidate) : -1;
    list_->setCurrentIndex(item >= 0 ? item : (list_->count() > 0 ? 0 : -1));
}

int DlgInstStep2::_SelectedCandidate() const {
    const QVariant data = list_->currentData();
    // No current item gives an invalid QVariant, and so -1.
    return data.isValid() ? data.toInt() : -1;
}

void DlgInstStep2::_Refresh() {
    // The place the user picked stays picked when it is still there.
    const QString chosen = SelectedPath();
    if (!_BuildList()) {
        // A failed reconnection during a refresh ends the step as Back.
        done(kBack);
        return;
    }
    // When the picked path is gone, the preselection made by _BuildList stays.
    if (chosen.isEmpty()) return;
    for (int i = 0; i < list_->count(); ++i) {
        if (list_->itemData(i, Qt::ToolTipRole).toString() == chosen) list_->setCurrentIndex(i);
    }
}

void DlgInstStep2::_Next() {
    // RequiredForRoom, not context_.required itself, is the size checked here and in the
    // preselection.
    const uint64_t required = context_.RequiredForRoom();
    const int candidate = _SelectedCandidate();
    if (device_) {
        // For a device, an empty list and a missing selection both report no space, while for
        // drives they report no storage.
        if (volumes_.empty() || candidate < 0) {
            Tell(this, QMessageBox::Critical, "MB_CAP_ERROR", "MB_TEXT_NOSPACE");
            return;
        }
        if (!HasRoomFor(volumes_[static_cast<size_t>(candidate)], required)) {
            Tell(this, QMessageBox::Critical, "MB_CAP_ERROR", "MB_TEXT_NOSPACE");
            return;
        }
        // A device target is recorded through the lister, a drive target through SelectDrive
        // below.
        context_.lister->SelectDeviceVolume(static_cast<size_t>(candidate));
        done(kDone);
        return;
    }
    if (drives_.empty() || candidate < 0) {
        Tell(this, QMessageBox::Critical, "MB_CAP_ERROR", "MB_TEXT_NOSTORAGE");
        return;
    }
    if (!HasRoomFor(drives_[static_cast<size_t>(candidate)], required)) {
        Tell(this, QMessageBox::Critical, "MB_CAP_ERROR", "MB_TEXT_NOSPACE");
        return;
    }
    // The kind and the drive are stored together, so a step left by Back or a cancel never
    // leaves a drive target marked as a device.
    SelectDrive(drives_[static_cast<size_t>(candidate)]);
    done(kDone);
}

void DlgInstStep2::reject() {
    // The same closing rule as the first step: a No to the question keeps this step open.
    if (context_.AsksBeforeClosing() && !AskYesNo(this, "MB_CAP_TOV", "MB_TEXT_Q_INSTEND")) return;
    done(kCancel);
}

// The texts follow the row order, which after a build is sorted by text.
QStringList DlgInstStep2::Items() const {
    QStringList items;
    for (int i = 0; i < list_->count(); ++i) items << list_->itemText(i);
    return items;
}

QString DlgInstStep2::SelectedItem() const { return list_->currentText(); }

// Empty when nothing is selected, since currentData is then invalid.
QString DlgInstStep2::SelectedPath() const {
    return list_->currentData(Qt::ToolTipRole).toString();
}

}  // namespace kestrova_wizard::ui
