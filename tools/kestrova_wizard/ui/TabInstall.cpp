/*
 * The install page. It lays out the package grid and its buttons, owns the updater service, the
 * download manager and the transaction factory, and runs the install flow. Initialize claims the
 * working folder, makes the factory, copies the database in, and starts the service thread,
 * waiting until the thread reaches idle; it then starts synchronization. Service events can arrive
 * on the service thread, so OnTaskDone and OnStateChanged post their widget work to the page
 * through queued invokeMethod calls. Install runs the download and progress dialogs while the main
 * window is hidden. ChooseStorage restarts the service on a new target once the service is idle,
 * or restores the previous target.
 */
#include "tools/kestrova_wizard/ui/TabInstall.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/debug/Log.h"
#include "common/debug/LogChannel.h"
#include "quorvalib/core/FutureImpl.h"
#include "quorvalib/files/ProductVersion.h"
#include "quorvalib/files/ProgramSettings.h"
#include "quorvalib/localization/LocaleManager.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "tools/kestrova_wizard/http/HttpFactoryWizard.h"
#include "tools/kestrova_wizard/targets/InstallFolders.h"
#include "tools/kestrova_wizard/targets/SelectedTarget.h"
#include "tools/kestrova_wizard/targets/TargetChoice.h"
#include "tools/kestrova_wizard/targets/WizardPackageTransactionFactory.h"
#include "tools/kestrova_wizard/targets/WorkingFolder.h"
#include "tools/kestrova_wizard/targets/WorkingFolderLock.h"
#include "tools/kestrova_wizard/ui/DialogUnits.h"
#include "tools/kestrova_wizard/ui/DlgDownload.h"
#include "tools/kestrova_wizard/ui/DlgInstStep3.h"
#include "tools/kestrova_wizard/ui/InstFailedDialog.h"
#include "tools/kestrova_wizard/ui/InstSuccessDialog.h"
#include "tools/kestrova_wizard/ui/InstallGrid.h"
#include "tools/kestrova_wizard/ui/PageTarget.h"
#include "tools/kestrova_wizard/ui/Questions.h"
#include "tools/kestrova_wizard/ui/TargetChooser.h"
#include "tools/kestrova_wizard/ui/Texts.h"
#include "tools/kestrova_wizard/ui/WaitCursor.h"
#include "updaterlib/OldLayout.h"
#include "updaterlib/UpdaterService.h"

TOV_DEFINE_LOG_CHANNEL(TabInstall);

namespace kestrova_wizard::ui {
namespace {

using updaterlib::UpdaterService;

constexpr const char* kTargetPlatform = "wince";
constexpr const char* kInstallerPlatform = "WIN32";
// A failed synchronization with this code shows the event's own message instead of the generic
// error text.
constexpr int kServerMessageCode = 23;

// Tells, once, whether the service left its start state for idle.
class ServiceStarted : public quorvalib::core::ListenerBase {
public:
    // Only the first change out of kStateMade sets the future; exchange makes a second call return
    // early. The value is true only when that first change leads to idle.
    void OnStateChanged(updaterlib::StateChangedEvent& event) {
        if (event.oldState != UpdaterService::kStateMade || set_.exchange(true)) return;
        future.Set(event.newState == UpdaterService::kStateIdle);
    }
    quorvalib::core::FutureImpl<bool> future;

private:
    // Atomic because the service's thread calls OnStateChanged.
    std::atomic<bool> set_{false};
};

}  // namespace

// settings_ may be null; Initialize then uses a default HTTP factory.
TabInstall::TabInstall(Aini* settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    setObjectName("tabInstall");
    const DialogUnits units(font());

    // Every control is a child of the page (Qt parent ownership).
    grid_ = new InstallGrid(this);
    grid_->setObjectName("grid");
    status_ = new QLabel(Text("DLG_TI_SYNCING"), this);
    status_->setObjectName("statusLabel");
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    status_->setAutoFillBackground(true);
    status_->setMargin(units.X(4));
    status_->setFrameShape(QFrame::StyledPanel);
    size_ = new QLabel(this);
    size_->setObjectName("sizeLabel");
    diffSize_ = new QLabel(this);
    diffSize_->setObjectName("diffSizeLabel");
    target_ = new QLabel(this);
    target_->setObjectName("targetLabel");

    install_ = new QPushButton(Text("DLG_TI_BTN_INSTALL"), this);
    install_->setObjectName("installButton");
    // Starts disabled; the button is handed to the grid in SetLabels below.
    install_->setEnabled(false);
    refresh_ = new QPushButton(Text("DLG_TI_BTN_REFRESH"), this);
    refresh_->setObjectName("refreshButton");
    chooseStorage_ = new QPushButton(Text("DLG_TI_BTN_CHOOSESTORAGE"), this);
    chooseStorage_->setObjectName("chooseStorageButton");
    getAvailableItems_ = new QPushButton(Text("DLG_TI_BTN_GETAVAILITEMS"), this);
    getAvailableItems_->setObjectName("getAvailableItemsButton");

    // The status stands over the middle of the grid while there is something to say.
    auto* gridArea = new QGridLayout;
    gridArea->addWidget(grid_, 0, 0);
    // Both widgets share cell 0,0, so the status label lies over the centre of the grid.
    gridArea->addWidget(status_, 0, 0, Qt::AlignCenter);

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
    page->addLayout(gridArea, 1);
    page->addLayout(bottom);
    page->addWidget(target_);
    setMinimumSize(units.Size(302, 199));

    grid_->SetLabels(Text("DLG_TI_SIZE"), size_, Text("DLG_TI_DIFFSIZE"), diffSize_, install_);

    connect(install_, &QPushButton::clicked, this, &TabInstall::Install);
    connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(true); });
    connect(chooseStorage_, &QPushButton::clicked, this, &TabInstall::ChooseStorage);
    connect(getAvailableItems_, &QPushButton::clicked, this, &TabInstall::StartSynchronization);

    // Runs from the constructor, so the service may already be starting when the page is shown.
    Initialize();
}

TabInstall::~TabInstall() { _StopService(); }

void TabInstall::_StopService() {
    // Disconnect comes first, so a stopping service cannot reach a page that is being torn down.
    if (!service_) return;
    // After Disconnect no handler of this page runs any more: emissions hold the service's lock.
    service_->Disconnect(*this);
    service_->HardStop();
    service_.reset();
    manager_.reset();
    // Restores the override cursor if synchronization still held it; otherwise the application's
    // cursor stack stays pushed.
    _SetSyncCursor(false);
}

// Can run again on a new target: it stops the old service and drops the old factory first. It
// returns false when the folder is refused, the target cannot be prepared, or the service does not
// reach idle.
bool TabInstall::Initialize() {
    const Astring workingFolder = kestrova_wizard::WorkingFolder();
    quorvalib::files::SetDataDirectory(workingFolder);
    _StopService();
    factory_.reset();

    // One run per working folder, never inside the installation folder.
    if (const std::string refusal = kestrova_wizard::ClaimWorkingFolder(
            workingFolder, GetSelectedTarget().targetIsDevice ? Astring() : InstallDir());
        !refusal.empty()) {
        Questions::Current().Ask(this, QMessageBox::Critical, Text("MB_CAP_ERROR"),
                                 QString::fromStdString(refusal), QMessageBox::Ok,
                                 QMessageBox::Ok);
        _ShowStatus(Text("DLG_TI_SYNCERR"));
        return false;
    }
    auto factory = MakeTransactionFactory(workingFolder);
    if (!factory->PrepareTarget()) {
        TOV_LOG_WARNING(TabInstall, "TabInstall::Initialize: the target cannot be prepared.");
        // Nothing will synchronize: the page must not go on saying that it does.
        _ShowStatus(Text("DLG_TI_SYNCERR"));
        return false;
    }
    // The result is not checked here; CopyDBBack has its own check before writing back.
    factory->CopyDBtoTmp();
    factory_ = factory;

    manager_ = quorvalib::network::http::HttpDownloadManager::Create();
    // HTTP options come from the settings when there are any; otherwise the defaults are used.
    manager_->SetFactory(settings_ ? std::make_unique<HttpFactoryWizard>(
                                         HttpFactoryWizard::ReadOptions(*settings_))
                                   : std::make_unique<HttpFactoryWizard>());
    Astring version;
    quorvalib::files::GetProductVersion(version);
    service_ = std::make_shared<UpdaterService>(
        workingFolder, kTargetPlatform, manager_,
        quorvalib::localization::LocaleManager::Instance(), kInstallerPlatform, version.str());
    service_->SetSettings(settings_);
    service_->SetTransactionFactory(factory_);
    service_->ConnectTaskDone(*this, &TabInstall::OnTaskDone);
    service_->ConnectStateChanged(*this, &TabInstall::OnStateChanged);

    ServiceStarted started;
    // Connected before the thread is created, so the first state change cannot be missed.
    service_->ConnectStateChanged(started, &ServiceStarted::OnStateChanged);
    const bool running = service_->CreateThread();
    // The service leaves its start state quickly: it only opens the working copy.
    const bool idle = running && started.future.Wait() && started.future.Value();
    // started is a local, so it must be disconnected before it goes out of scope.
    service_->Disconnect(started);
    if (!running || !idle) {
        TOV_LOG_ERROR(TabInstall, "TabInstall::Initialize: the updater service did not start.");
        _ShowStatus(Text("DLG_TI_SYNCERR"));
        return false;
    }
    StartSynchronization();
    return true;
}

void TabInstall::StartSynchronization() {
    // Synchronization starts only from idle; any other state shows the error status.
    if (!service_ || service_->GetState() != UpdaterService::kStateIdle) {
        _ShowStatus(Text("DLG_TI_SYNCERR"));
        return;
    }
    service_->StartSynchronization();
    _ShowStatus(Text("DLG_TI_SYNCING"));
}

// May run off the GUI thread. Only the atomic flag and the old-layout cleanup happen here; all
// widget work is queued.
void TabInstall::OnTaskDone(updaterlib::TaskDoneEvent& event) {
    if (event.kind != updaterlib::TaskDoneEvent::kSynchronization) return;
    const int code = event.code;
    QString text;
    if (code == 0) {
        synchronized_.store(true, std::memory_order_release);
        // Only a drive is a folder of this machine; a device path names nothing here.
        const SelectedTarget target = GetSelectedTarget();
        if (!target.targetIsDevice) {
            const Astring folder = InstallDir();
            const updaterlib::OldLayout old = updaterlib::DetectOldLayout(folder);
            // Only a detected layout of 3 is removed, using the version that detection reported.
            if (old.layout == 3) updaterlib::RemoveOldLayout(folder, old.version);
        }
    } else {
        synchronized_.store(false, std::memory_order_release);
        text = code == kServerMessageCode ? QString::fromStdString(event.message)
                                          : Text("DLG_TI_SYNCERR");
    }
    // code and text are captured by value, because the event does not outlive this call.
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
    // Only the state value is copied into the queued call.
    QMetaObject::invokeMethod(this, [this, state] { _OnState(state); }, Qt::QueuedConnection);
}

// Idle enables the buttons and the grid and drops the wait cursor; synchronizing sets the wait
// cursor; other states leave the cursor as it is.
void TabInstall::_OnState(int state) {
    const bool idle = state == UpdaterService::kStateIdle;
    getAvailableItems_->setEnabled(idle);
    chooseStorage_->setEnabled(idle);
    if (idle) {
        _SetSyncCursor(false);
    } else if (state == UpdaterService::kStateSynchronizing) {
        _SetSyncCursor(true);
    }
    grid_->SetPageEnabled(idle);
    emit ServiceStateChanged(state);
}

void TabInstall::_SetSyncCursor(bool wait) {
    // syncCursor_ keeps set and restore paired: two calls with true push only one override.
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
    std::unique_ptr<WaitCursor> wait;
    // Rereading the drives can be slow, so it runs under a wait cursor; a refresh that does not
    // reread the target skips both.
    if (rereadTarget) {
        wait = std::make_unique<WaitCursor>();
        RefreshPageTarget();
    }
    // The grid is filled only after a successful synchronization.
    if (Synchronized() && service_) grid_->Fill(*service_, uninstall_);
    _UpdateTargetLabel();
    update();
}

void TabInstall::_UpdateTargetLabel() {
    const PageTarget target = CurrentPageTarget();
    // Example: 2,147,483,648 free bytes is 2048 MB, which is above 1024, so the label shows "2.00
    // GB"; 536,870,912 bytes shows "512.00 MB".
    const double megabytes = static_cast<double>(target.freeBytes) / 1024.0 / 1024.0;
    const QString prefix = Text("DLG_TI_TARGET");
    const QString path = QString::fromStdString(target.basePath.str());
    if (megabytes > 1024.0) {
        target_->setText(QString::asprintf("%s %s (%.2f GB)", prefix.toUtf8().constData(),
                                           path.toUtf8().constData(), megabytes / 1024.0));
    } else {
        target_->setText(QString::asprintf("%s %s (%.2f MB)", prefix.toUtf8().constData(),
                                           path.toUtf8().constData(), megabytes));
    }
    // The tool tip holds the whole text, because the label may be cut to the page's width.
    target_->setToolTip(target_->text());
}

void TabInstall::SetMode(bool uninstall) {
    uninstall_ = uninstall;
    // While hidden, only the mode is stored; the refresh and the button changes are skipped.
    if (!isVisible()) return;
    Refresh(true);
    getAvailableItems_->setVisible(!uninstall);
    install_->setText(Text(uninstall ? "DLG_TI_BTN_UNINSTALL" : "DLG_TI_BTN_INSTALL"));
}

void TabInstall::Install() {
    if (!service_) return;
    // Can be negative. Example: marking 300 MB while releasing 500 MB gives -200 MB, which always
    // fits.
    const int64_t required = grid_->MarkedSize() - grid_->ReleasedSize();
    if (!CurrentPageTarget().HasRoomFor(required)) {
        Tell(this, QMessageBox::Critical, "MB_CAP_ERROR", "MB_TEXT_NOSPACE");
        return;
    }
    // The result dialogs are made before the main window hides, with the window as their parent.
    InstFailedDialog failed(window());
    failed.SetUninstall(uninstall_);
    InstSuccessDialog succeeded(window());
    succeeded.SetUninstall(uninstall_);
    QWidget* mainWindow = window();
    mainWindow->hide();

    int result = WizardDialog::kCancel;
    {
        // Scoped so that the download dialog is destroyed before the progress dialog opens.
        DlgDownload download(service_, grid_->Orders(), mainWindow);
        result = download.exec();
    }
    if (result == WizardDialog::kDone) {
        DlgInstStep3 progress(service_, mainWindow);
        result = progress.exec();
        // The database goes back to the target only after a progress dialog that ended in done or
        // cancel; a failed download never writes it.
        if ((result == WizardDialog::kCancel || result == WizardDialog::kDone) && factory_) {
            factory_->CopyDBBack();
        }
    }
    if (result == WizardDialog::kDone) {
        succeeded.exec();
    } else {
        failed.exec();
    }

    // The window comes back, and the target is reread, whatever the outcome.
    mainWindow->show();
    Refresh(true);
}

void TabInstall::ChooseStorage() {
    const SelectedTarget before = GetSelectedTarget();
    const int64_t required = grid_->MarkedSize() - grid_->ReleasedSize();
    if (TargetChooser::Current().Choose(false, required, window()) !=
        TargetChooser::Result::kConfirmed) return;
    // An unchanged target needs no restart.
    if (SameTarget(before, GetSelectedTarget())) return;

    // Waits up to kChooseStorageTries periods for the service to become idle; if it never does,
    // the previous selection is restored.
    for (int attempt = 0; attempt < kChooseStorageTries; ++attempt) {
        // A page whose chain never started has nothing to wait for.
        if (!service_ || service_->GetState() == UpdaterService::kStateIdle) {
            // Restarts everything on the new target; a failed Initialize has already shown its
            // error status.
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
        // Each connection is removed after its wait, so no handler keeps pointing at a finished
        // event loop.
        disconnect(changed);
    }
    RestoreTarget(before);
}

}  // namespace kestrova_wizard::ui
