#pragma once

// The install page: one updater chain for the selected target (working folder, transaction
// factory, download manager, updater service on its own thread), a synchronization when the
// chain starts, the package grid for the page's mode, and the Install flow (room check,
// download dialog, installation progress, copy back, result).
//
//   TabInstall page(nullptr, &mainWindow);   // builds the chain and starts a synchronization
//   page.SetMode(true);                      // uninstall mode: the grid offers removals
//
// User-interface thread only; the service's handlers run on its threads and only store a
// value or queue a call to this page. Device round trips, the start of a chain and the copy of
// the package list back to the target run on a thread of their own while the page stays
// painted, says that it is busy and refuses to start other work.

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "quorvalib/core/ListenerBase.h"
#include "updaterlib/RoomPlan.h"

class Aini;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvalib::network::http {
class HttpDownloadManager;
}
namespace updaterlib {
class StateChangedEvent;
class TaskDoneEvent;
class UpdaterService;
}  // namespace updaterlib
namespace kestrova_wizard {
class WizardPackageTransactionFactory;
}

namespace kestrova_wizard::ui {

class InstallGrid;

class TabInstall : public QWidget, public quorvalib::core::ListenerBase {
    Q_OBJECT
public:
    // `settings` names the update server (the program settings when null); not owned, it must
    // outlive the page.
    explicit TabInstall(Aini* settings, QWidget* parent = nullptr);
    // Stops the service's thread and waits for it.
    ~TabInstall() override;

    // Builds the chain for the selected target; true when a synchronization was started.
    bool Initialize();

    // false: install mode; true: uninstall mode.
    void SetMode(bool uninstall);
    bool UninstallMode() const { return uninstall_; }
    bool Synchronized() const { return synchronized_.load(std::memory_order_acquire); }
    // Work of the page runs off this thread now.
    bool Busy() const { return busy_; }

    // Starts a synchronization, or shows "DLG_TI_SYNCERR" when the service is busy (the Get
    // available items button).
    void StartSynchronization();

    // The Install button's flow.
    void Install();
    // The Choose storage button's flow.
    void ChooseStorage();
    // Re-reads the target's free space (when asked), refills the grid, writes the target label.
    void Refresh(bool rereadTarget);

    std::shared_ptr<updaterlib::UpdaterService> Service() const { return service_; }
    InstallGrid* Grid() const { return grid_; }

    // How often Choose storage looks for an idle service, and how long each look waits.
    static constexpr int kChooseStorageTries = 5;
    static constexpr int kChooseStorageWaitMs = 500;

signals:
    // The service's state as the page last saw it, on the user-interface thread.
    void ServiceStateChanged(int state);
    // A synchronization ended (the result code), after the page was refreshed.
    void SynchronizationEnded(int code);

private:
    // Service threads: they only store values and queue calls to the page.
    void OnTaskDone(updaterlib::TaskDoneEvent& event);
    void OnStateChanged(updaterlib::StateChangedEvent& event);

    void _OnState(int state);
    // Runs `work` off this thread with the status `key` and the busy bar shown and the controls
    // that start work disabled; returns when it ended.
    void _RunBusy(const char* key, const std::function<void()>& work);
    // The buttons and the grid as the service's state and the busy work allow.
    void _EnableControls();
    void _ShowStatus(const QString& text);
    void _HideStatus();
    void _UpdateTargetLabel();
    // The room the marked change needs on the target and on this computer, in the order it
    // would be made; what is free where.
    updaterlib::RoomPlan _PlanRoom() const;
    void _UpdatePlanLabel();
    void _StopService();
    void _SetSyncCursor(bool wait);

    Aini* const settings_;
    bool uninstall_ = false;
    std::atomic<bool> synchronized_{false};
    bool syncCursor_ = false;  // the wait cursor of a running synchronization is set
    bool busy_ = false;        // _RunBusy is waiting for its work

    std::shared_ptr<kestrova_wizard::WizardPackageTransactionFactory> factory_;
    std::shared_ptr<quorvalib::network::http::HttpDownloadManager> manager_;
    std::shared_ptr<updaterlib::UpdaterService> service_;

    // Children of the page (Qt parent ownership).
    InstallGrid* grid_;
    QLabel* status_;
    QProgressBar* busyBar_;
    QLabel* size_;
    QLabel* diffSize_;
    QLabel* target_;
    QLabel* plan_;
    QPushButton* install_;
    QPushButton* refresh_;
    QPushButton* chooseStorage_;
    QPushButton* getAvailableItems_;
};

}  // namespace kestrova_wizard::ui
