#include "tools/kestrova_wizard/ui/page/TabInstall.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/debug/Log.h"
#include "common/debug/LogChannel.h"
#include "quorvalib/core/FutureImpl.h"
#include "quorvalib/files/ProductVersion.h"
#include "quorvalib/files/ProgramSettings.h"
#include "quorvalib/localization/LocaleManager.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "quorvalib/platform/FileInfo.h"
#include "tools/curl_http/HttpFactoryWizard.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/install_target/SelectedTarget.h"
#include "tools/install_target/TargetChoice.h"
#include "tools/install_target/WizardPackageTransactionFactory.h"
#include "tools/install_target/WorkingFolder.h"
#include "tools/install_target/WorkingFolderLock.h"
#include "tools/kestrova_wizard/app/LastTarget.h"
#include "tools/kestrova_wizard/ui/dialogs/DlgDownload.h"
#include "tools/kestrova_wizard/ui/dialogs/DlgInstall.h"
#include "tools/kestrova_wizard/ui/dialogs/InstFailedDialog.h"
#include "tools/kestrova_wizard/ui/dialogs/InstSuccessDialog.h"
#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"
#include "tools/kestrova_wizard/ui/page/PageTarget.h"
#include "tools/kestrova_wizard/ui/shared/DialogUnits.h"
#include "tools/kestrova_wizard/ui/shared/OffThread.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "tools/kestrova_wizard/ui/steps/DlgInstStep3.h"
#include "tools/kestrova_wizard/ui/steps/MountTableWatcher.h"
#include "tools/kestrova_wizard/ui/steps/TargetChooser.h"
#include "updaterlib/SynchronizationService.h"
#include "updaterlib/UpdaterService.h"

TOV_DEFINE_LOG_CHANNEL(TabInstall);

namespace kestrova_wizard::ui {
namespace {

using updaterlib::UpdaterService;

constexpr const char* kTargetPlatform = "wince";
constexpr const char* kInstallerPlatform = "WIN32";
// Synchronization ends whose message says more than the general failure text.
bool HasOwnMessage(int code) {
    return code == updaterlib::SynchronizationService::kServerError ||
           code == updaterlib::SynchronizationService::kNotSigned;
}

// Tells, once, whether the service left its start state for idle.
class ServiceStarted : public quorvalib::core::ListenerBase {
public:
    void OnStateChanged(updaterlib::StateChangedEvent& event) {
        if (event.oldState != UpdaterService::kStateMade || set_.exchange(true)) return;
        future.Set(event.newState == UpdaterService::kStateIdle);
    }
    quorvalib::core::FutureImpl<bool> future;

private:
    std::atomic<bool> set_{false};
};

}  // namespace

TabInstall::TabInstall(Aini* settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    setObjectName("tabInstall");
    const DialogUnits units(font());

    // Every control is a child of the page (Qt parent ownership).
    grid_ = new InstallGrid(this);
    grid_->setObjectName("grid");
    grid_->setAccessibleName(Text("DLG_TI_GRID"));
    // The status area above the grid: what the page is doing or why it could not; it never
    // covers a row.
    status_ = new QLabel(Text("DLG_TI_SYNCING"), this);
    status_->setObjectName("statusLabel");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    busyBar_ = new QProgressBar(this);
    busyBar_->setObjectName("busyBar");
    busyBar_->setRange(0, 0);  // moving: the length of the work is not known
    busyBar_->setTextVisible(false);
    busyBar_->setMaximumWidth(units.X(60));
    busyBar_->setAccessibleName(Text("DLG_TI_BUSY_BAR"));
    busyBar_->hide();
    size_ = new QLabel(this);
    size_->setObjectName("sizeLabel");
    diffSize_ = new QLabel(this);
    diffSize_->setObjectName("diffSizeLabel");
    target_ = new QLabel(this);
    target_->setObjectName("targetLabel");
    plan_ = new QLabel(this);
    plan_->setObjectName("planLabel");
    plan_->setWordWrap(true);

    install_ = new QPushButton(Text("DLG_TI_BTN_INSTALL"), this);
    install_->setObjectName("installButton");
    install_->setEnabled(false);
    refresh_ = new QPushButton(Text("DLG_TI_BTN_REFRESH"), this);
    refresh_->setObjectName("refreshButton");
    chooseStorage_ = new QPushButton(Text("DLG_TI_BTN_CHOOSESTORAGE"), this);
    chooseStorage_->setObjectName("chooseStorageButton");
    getAvailableItems_ = new QPushButton(Text("DLG_TI_BTN_GETAVAILITEMS"), this);
    getAvailableItems_->setObjectName("getAvailableItemsButton");

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(busyBar_, 0, Qt::AlignVCenter);

    auto* labels = new QVBoxLayout;
    labels->setSpacing(units.Y(2));
    labels->addWidget(size_);
    labels->addWidget(diffSize_);
    labels->addStretch(1);
    // A long mount path must not widen the window: the label takes the page's width and the
    // whole text stays in its tool tip.
    target_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* buttons = new QGridLayout;
    buttons->setSpacing(units.X(4));
    buttons->addWidget(getAvailableItems_, 0, 0);
    buttons->addWidget(chooseStorage_, 0, 1);
    buttons->addWidget(refresh_, 1, 0);
    buttons->addWidget(install_, 1, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addLayout(labels, 1);
    bottom->addLayout(buttons);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(units.Y(4));
    page->addLayout(statusRow);
    page->addWidget(grid_, 1);
    page->addLayout(bottom);
    // The plan's sentence is long: it takes the page's width, as the target does.
    page->addWidget(plan_);
    page->addWidget(target_);
    setMinimumSize(units.Size(302, 199));

    grid_->SetLabels(Text("DLG_TI_SIZE"), size_, Text("DLG_TI_DIFFSIZE"), diffSize_, install_);

    connect(install_, &QPushButton::clicked, this, &TabInstall::Install);
    connect(grid_, &InstallGrid::OrdersChanged, this, &TabInstall::_UpdatePlanLabel);
    connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(true); });
    connect(chooseStorage_, &QPushButton::clicked, this, &TabInstall::ChooseStorage);
    connect(getAvailableItems_, &QPushButton::clicked, this, &TabInstall::StartSynchronization);

    // A card inserted or removed: the drive target's figures are read again without a click.
    auto* mounts = new MountTableWatcher(this);  // a child (Qt parent ownership)
    mounts->setObjectName("mountWatcher");
    connect(mounts, &MountTableWatcher::Changed, this, [this] {
        if (!busy_ && !CurrentPageTarget().device) Refresh(true);
    });

    Initialize();
}

TabInstall::~TabInstall() { _StopService(); }

void TabInstall::_StopService() {
    if (!service_) return;
    // After Disconnect no handler of this page runs any more: emissions hold the service's lock.
    service_->Disconnect(*this);
    service_->HardStop();
    service_.reset();
    manager_.reset();
    _SetSyncCursor(false);
}

void TabInstall::_RunBusy(const char* key, const std::function<void()>& work) {
    const bool nested = busy_;
    const QString before = status_->text();
    const bool shown = !status_->isHidden();
    busy_ = true;
    _ShowStatus(Text(key));
    busyBar_->show();
    _EnableControls();
    RunOffThread(work);
    if (nested) return;
    busy_ = false;
    busyBar_->hide();
    // What the status said before stays, unless the work said something new meanwhile.
    if (status_->text() == Text(key)) {
        if (shown && !before.isEmpty()) {
            _ShowStatus(before);
        } else {
            _HideStatus();
        }
    }
    _EnableControls();
}

namespace {

// What the off-thread part of a start builds for the page.
struct Chain {
    std::shared_ptr<kestrova_wizard::WizardPackageTransactionFactory> factory;
    std::shared_ptr<UpdaterService> service;
    bool prepared = false;
    bool started = false;
};

}  // namespace

bool TabInstall::Initialize() {
    const Astring workingFolder = kestrova_wizard::WorkingFolder();
    quorvalib::files::SetDataDirectory(workingFolder);
    // The chain works on the target chosen now, whatever the choice says later.
    const SelectedTarget target = GetSelectedTarget();
    // The old chain stops off this thread: it may be in the middle of a transfer.
    std::shared_ptr<UpdaterService> old = std::move(service_);
    if (old) old->Disconnect(*this);
    service_.reset();
    manager_.reset();
    factory_.reset();
    _SetSyncCursor(false);
    synchronized_.store(false, std::memory_order_release);
    // Nothing of the old target stays on offer.
    grid_->Clear();

    // One run per working folder, never inside the installation folder.
    if (const std::string refusal = kestrova_wizard::ClaimWorkingFolder(
            workingFolder, target.targetIsDevice ? Astring() : InstallDirOf(target));
        !refusal.empty()) {
        if (old) _RunBusy("DLG_TI_BUSY_TARGET", [&] { old->HardStop(); });
        Questions::Current().Ask(this, QMessageBox::Critical, Text("MB_CAP_ERROR"),
                                 QString::fromStdString(refusal), QMessageBox::Ok,
                                 QMessageBox::Ok);
        _ShowStatus(Text("DLG_TI_TARGETERR"));
        _EnableControls();
        return false;
    }

    const kestrova_wizard::TransferOptions transfers =
        settings_ ? HttpFactoryWizard::ReadOptions(*settings_) : HttpFactoryWizard().Options();
    manager_ = quorvalib::network::http::HttpDownloadManager::Create();
    manager_->SetFactory(std::make_unique<HttpFactoryWizard>(transfers));
    // A folder (a bundle) may hold the files of some packages only: the grid says which.
    grid_->SetSource(transfers.folder);
    Astring version;
    quorvalib::files::GetProductVersion(version);
    auto* locales = quorvalib::localization::LocaleManager::Instance();
    const auto manager = manager_;
    Aini* const settings = settings_;

    Chain chain;
    _RunBusy("DLG_TI_BUSY_TARGET", [&] {
        if (old) old->HardStop();
        old.reset();
        auto factory = MakeTransactionFactory(workingFolder, target);
        if (!factory->PrepareTarget()) return;
        chain.prepared = true;
        factory->CopyDBtoTmp();
        // What `tovctl check` looks for updates for while the target is away.
        wizard::RecordLastTarget(workingFolder.str(),
                                 wizard::TargetName(target.BasePath().str()));
        chain.factory = factory;
        auto service = std::make_shared<UpdaterService>(workingFolder, kTargetPlatform, manager,
                                                        locales, kInstallerPlatform,
                                                        version.str());
        service->SetSettings(settings);
        service->SetTransactionFactory(factory);
        ServiceStarted started;
        service->ConnectStateChanged(started, &ServiceStarted::OnStateChanged);
        const bool running = service->CreateThread();
        // The service leaves its start state quickly: it only opens the working copy.
        chain.started = running && started.future.Wait() && started.future.Value();
        service->Disconnect(started);
        chain.service = std::move(service);
    });

    if (!chain.prepared) {
        TOV_LOG_WARNING(TabInstall, "TabInstall::Initialize: the target cannot be prepared.");
        // Nothing will synchronize: the page says why and offers another choice.
        _ShowStatus(Text("DLG_TI_TARGETERR"));
        _EnableControls();
        return false;
    }
    factory_ = chain.factory;
    service_ = chain.service;
    service_->ConnectTaskDone(*this, &TabInstall::OnTaskDone);
    service_->ConnectStateChanged(*this, &TabInstall::OnStateChanged);
    if (!chain.started) {
        TOV_LOG_ERROR(TabInstall, "TabInstall::Initialize: the updater service did not start.");
        _ShowStatus(Text("DLG_TI_SYNCERR"));
        _EnableControls();
        return false;
    }
    StartSynchronization();
    _EnableControls();
    return true;
}

void TabInstall::StartSynchronization() {
    if (!service_ || service_->GetState() != UpdaterService::kStateIdle) {
        _ShowStatus(Text("DLG_TI_SYNCERR"));
        return;
    }
    service_->StartSynchronization();
    _ShowStatus(Text("DLG_TI_SYNCING"));
}

void TabInstall::OnTaskDone(updaterlib::TaskDoneEvent& event) {
    if (event.kind != updaterlib::TaskDoneEvent::kSynchronization) return;
    const int code = event.code;
    QString text;
    if (code == 0) {
        // The card's factory cleared an older layout before the end was told.
        synchronized_.store(true, std::memory_order_release);
    } else {
        synchronized_.store(false, std::memory_order_release);
        text = HasOwnMessage(code) ? QString::fromStdString(event.message)
                                   : Text("DLG_TI_SYNCERR");
    }
    QMetaObject::invokeMethod(
        this,
        [this, code, text] {
            if (code == 0) {
                _HideStatus();
            } else {
                _ShowStatus(text);
            }
            Refresh(false);
            emit SynchronizationEnded(code);
        },
        Qt::QueuedConnection);
}

void TabInstall::OnStateChanged(updaterlib::StateChangedEvent& event) {
    const int state = event.newState;
    QMetaObject::invokeMethod(this, [this, state] { _OnState(state); }, Qt::QueuedConnection);
}

void TabInstall::_OnState(int state) {
    const bool idle = state == UpdaterService::kStateIdle;
    if (idle) {
        _SetSyncCursor(false);
    } else if (state == UpdaterService::kStateSynchronizing) {
        _SetSyncCursor(true);
    }
    _EnableControls();
    emit ServiceStateChanged(state);
}

void TabInstall::_EnableControls() {
    const int state = service_ ? service_->GetState() : UpdaterService::kStateFailed;
    const bool idle = !busy_ && state == UpdaterService::kStateIdle;
    // Without a usable chain the only ways forward are another choice and a new try.
    const bool stuck = !busy_ && (!service_ || state == UpdaterService::kStateFailed);
    getAvailableItems_->setEnabled(idle);
    chooseStorage_->setEnabled(idle || stuck);
    refresh_->setEnabled(!busy_);
    grid_->SetPageEnabled(idle);
}

void TabInstall::_SetSyncCursor(bool wait) {
    if (wait == syncCursor_) return;
    syncCursor_ = wait;
    if (wait) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TabInstall::_ShowStatus(const QString& text) {
    status_->setText(text);
    status_->show();
    status_->raise();
}

void TabInstall::_HideStatus() {
    status_->hide();
    status_->clear();
}

void TabInstall::Refresh(bool rereadTarget) {
    if (rereadTarget && !busy_) _RunBusy("DLG_TI_BUSY_REFRESH", [] { RefreshPageTarget(); });
    if (Synchronized() && service_) grid_->Fill(*service_, uninstall_);
    _UpdateTargetLabel();
    _UpdatePlanLabel();
    update();
}

void TabInstall::_UpdateTargetLabel() {
    const PageTarget target = CurrentPageTarget();
    const double megabytes = static_cast<double>(target.freeBytes) / 1024.0 / 1024.0;
    const QString prefix = Text("DLG_TI_TARGET");
    const QString path = QString::fromStdString(target.basePath.str());
    if (RoomUnknown(target)) {
        target_->setText(prefix + ' ' + path);  // the file system reports no size
    } else if (megabytes > 1024.0) {
        target_->setText(QString::asprintf("%s %s (%.2f GB)", prefix.toUtf8().constData(),
                                           path.toUtf8().constData(), megabytes / 1024.0));
    } else {
        target_->setText(QString::asprintf("%s %s (%.2f MB)", prefix.toUtf8().constData(),
                                           path.toUtf8().constData(), megabytes));
    }
    target_->setToolTip(target_->text());
}

updaterlib::RoomPlan TabInstall::_PlanRoom() const {
    std::vector<updaterlib::PackageRow> rows;
    if (service_ && service_->Database()) updaterlib::ReadPackageRows(*service_->Database(), rows);
    const PageTarget target = CurrentPageTarget();
    updaterlib::FreeRoom computer;
    uint64_t total = 0;
    computer.known = quorvalib::platform::VolumeSpace(kestrova_wizard::WorkingFolder().str(),
                                                      computer.bytes, total) &&
                     total != 0;
    return updaterlib::PlanRoom(updaterlib::RoomChangesOf(grid_->Orders(), rows),
                                {!RoomUnknown(target), target.freeBytes}, computer);
}

void TabInstall::_UpdatePlanLabel() {
    if (uninstall_ || !grid_->HasOrders()) {
        plan_->clear();
        return;
    }
    const updaterlib::RoomPlan plan = _PlanRoom();
    plan_->setText(QString::fromStdString(updaterlib::RoomSummary(
        plan, CurrentPageTarget().device ? updaterlib::OutcomeTarget::kDevice
                                         : updaterlib::OutcomeTarget::kCard)));
}

void TabInstall::SetMode(bool uninstall) {
    uninstall_ = uninstall;
    if (!isVisible()) return;
    Refresh(true);
    getAvailableItems_->setVisible(!uninstall);
    install_->setText(Text(uninstall ? "DLG_TI_BTN_UNINSTALL" : "DLG_TI_BTN_INSTALL"));
}

void TabInstall::Install() {
    if (!service_) return;
    // Planned before the first byte is downloaded: a change that cannot fit in any order is
    // refused with the figures.
    const updaterlib::RoomPlan plan = _PlanRoom();
    if (!uninstall_ && !plan.Fits()) {
        QString refusal = QString::fromStdString(updaterlib::RoomRefusal(
            plan, CurrentPageTarget().device ? updaterlib::OutcomeTarget::kDevice
                                             : updaterlib::OutcomeTarget::kCard));
        if (!refusal.isEmpty()) refusal[0] = refusal[0].toUpper();
        Questions::Current().Ask(this, QMessageBox::Critical, Text("MB_CAP_ERROR"), refusal,
                                 QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    InstFailedDialog failed(window());
    failed.SetUninstall(uninstall_);
    InstSuccessDialog succeeded(window());
    succeeded.SetUninstall(uninstall_);
    QWidget* mainWindow = window();
    mainWindow->hide();

    const bool device = CurrentPageTarget().device;
    int result = WizardDialog::kCancel;
    updaterlib::PackageOutcomes outcomes;
    if (uninstall_) {
        {
            DlgDownload download(service_, grid_->Orders(), mainWindow);
            result = download.exec();
            outcomes = download.Outcomes();
        }
        if (result == WizardDialog::kDone) {
            DlgInstStep3 progress(service_, mainWindow, true);
            result = progress.exec();
            outcomes = progress.Outcomes();
            mainWindow->show();
            if ((result == WizardDialog::kCancel || result == WizardDialog::kDone) && factory_) {
                _RunBusy("DLG_TI_BUSY_SAVE", [factory = factory_] { factory->CopyDBBack(); });
            }
        }
    } else {
        // Installed versions whose new ones fit only once they are held on this computer, each
        // held while its new version lands; set before the installation makes its transaction.
        const std::vector<int32_t> held = plan.HeldVersions();
        if (factory_) factory_->HoldWhileLanding(held, plan.heldBytes);
        // Each package lands while the next one downloads; one progress window follows both.
        DlgInstall progress(service_, grid_->Orders(), device, mainWindow);
        result = progress.exec();
        outcomes = progress.Outcomes();
        // The page is on screen, busy, while the package list goes back to the target.
        mainWindow->show();
        if (factory_) {
            _RunBusy("DLG_TI_BUSY_SAVE", [factory = factory_, held = !held.empty()] {
                // A held old version comes back unless its new one was committed.
                if (held) factory->SettleHeld();
                factory->CopyDBBack();
            });
        }
    }
    if (result == WizardDialog::kDone) {
        succeeded.SetOutcomes(outcomes, device);
        succeeded.exec();
    } else {
        failed.SetOutcomes(outcomes, device);
        failed.exec();
    }

    mainWindow->show();
    Refresh(true);
}

void TabInstall::ChooseStorage() {
    const SelectedTarget before = GetSelectedTarget();
    const int64_t required = grid_->MarkedSize() - grid_->ReleasedSize();
    // The choice may list the device's volumes off this thread: nothing else starts meanwhile.
    busy_ = true;
    _EnableControls();
    const TargetChooser::Result chosen = TargetChooser::Current().Choose(false, required, window());
    busy_ = false;
    _EnableControls();
    if (chosen != TargetChooser::Result::kConfirmed) return;
    // The same target again is a new try when its chain never started.
    if (SameTarget(before, GetSelectedTarget()) && service_ &&
        service_->GetState() != UpdaterService::kStateFailed) return;

    for (int attempt = 0; attempt < kChooseStorageTries; ++attempt) {
        // A page whose chain never started has nothing to wait for.
        if (!service_ || service_->GetState() == UpdaterService::kStateIdle ||
            service_->GetState() == UpdaterService::kStateFailed) {
            Initialize();
            Refresh(false);
            return;
        }
        // Wait for the next state change, at most one period, with the page's events running.
        QEventLoop wait;
        QTimer::singleShot(kChooseStorageWaitMs, &wait, &QEventLoop::quit);
        const auto changed = connect(this, &TabInstall::ServiceStateChanged, &wait,
                                     [&wait](int state) {
                                         if (state == UpdaterService::kStateIdle) wait.quit();
                                     });
        wait.exec();
        disconnect(changed);
    }
    RestoreTarget(before);
}

}  // namespace kestrova_wizard::ui
