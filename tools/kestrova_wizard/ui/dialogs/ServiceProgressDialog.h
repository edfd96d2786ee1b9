#pragma once

// The frame of the two dialogs that follow one operation of the updater service to its end:
// started at the first showing, a progress bar with a percentage after a prefix, a line with
// the sizes, the speed and the time left, the current item with its own bar, Cancel (and the
// close box and Escape) asking "MB_TEXT_Q_INSTEND" first, and the end through the service's
// task-done event: result 3 when it succeeded, 2 when it failed or was cancelled.
//
// The service's handlers run on its thread: they only store under a lock and queue a call to
// this window's thread, where every control is updated and the dialog ends.

#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "quorvalib/core/ListenerBase.h"
#include "tools/kestrova_wizard/ui/dialogs/ProgressRelay.h"
#include "tools/kestrova_wizard/ui/dialogs/TransferRate.h"
#include "tools/kestrova_wizard/ui/shared/WizardDialog.h"
#include "updaterlib/PackageOutcome.h"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace updaterlib {
class ProgressEvent;
class TaskDoneEvent;
class UpdaterService;
}  // namespace updaterlib

namespace kestrova_wizard::ui {

class ServiceProgressDialog : public WizardDialog, public quorvalib::core::ListenerBase {
    Q_OBJECT
public:
    ~ServiceProgressDialog() override;

    bool Running() const { return running_.load(std::memory_order_acquire); }

    // Cancel, the close box and Escape: the exit question; Yes cancels the service's work.
    void reject() override;

    // What the ending task-done event said of each ordered package (empty before the end, and
    // after a cancel the service did not report).
    const updaterlib::PackageOutcomes& Outcomes() const { return outcomes_; }

    // Shows counts as if a progress event had brought them (the gallery's pictures).
    void ShowCounts(ProgressRelay::Counts counts);

    // Milliseconds of a monotonic clock for the speed; tests give their own.
    void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

protected:
    // What a progress event shows besides the percentage: the counts in bytes and the item.
    struct Shown {
        uint64_t done = 0;
        uint64_t total = 0;  // 0: no byte line
        QString item;        // the current package or file; empty: none
        QString itemTip;     // the item's tool tip; empty: the item itself
        QString caption;     // what the item is; empty: the caption stays
        uint64_t itemDone = 0;
        uint64_t itemTotal = 0;  // 0: no item bar
        // The main bar's counts when they are not the event's own (0: the event's).
        uint64_t barDone = 0;
        uint64_t barTotal = 0;
        // The byte line's time left and speed when the dialog knows better than the rate of
        // `done` (a whole made of parts that run side by side).
        bool ownTimeLeft = false;
        std::optional<int64_t> timeLeft;
        bool speed = true;
    };

    // Connects to the service (when there is one); the task-done events of the kind end the
    // dialog.
    ServiceProgressDialog(std::shared_ptr<updaterlib::UpdaterService> service, int32_t taskKind,
                          QWidget* parent);

    // Starts the service's operation; the dialog is running from now on.
    virtual void _Start(updaterlib::UpdaterService& service) = 0;
    // Whether a progress event of this kind is shown.
    virtual bool _Shows(const updaterlib::ProgressEvent& event) const = 0;
    // The text before the percentage, taken when the dialog starts.
    virtual QString _Prefix() const = 0;
    // Written to the log when a progress value exceeds its total.
    virtual const char* _OverrunNote() const = 0;
    // The byte line and the item of a progress event.
    virtual Shown _Describe(const ProgressRelay::Counts& counts) const = 0;
    // True when a cancel waits for the service's end (what it finished is then known) instead
    // of closing at once; the window says it is cancelling meanwhile.
    virtual bool _WaitsForEndOnCancel() const { return false; }

    // An item's caption, its name (elided, whole in the tool tip) and its own bar, hidden until
    // shown; `row` holds the caption and the name, for the caller to place.
    struct ItemWidgets {
        QLabel* caption;
        QLabel* name;
        QProgressBar* bar;
        QHBoxLayout* row;
    };
    ItemWidgets MakeItemWidgets(const char* captionName, const char* nameName,
                                const char* barName, const char* barTextKey);

    void OnFirstShown() override;
    // Milliseconds since the start, by the test's clock when it gave one.
    int64_t _NowMs() const { return clock_ ? clock_() : elapsed_.elapsed(); }

    QLabel* progressLabel_;
    QProgressBar* progressBar_;
    QLabel* detailLabel_;
    QLabel* itemCaption_;
    QLabel* itemName_;
    QProgressBar* itemBar_;
    QPushButton* cancel_;

private:
    void OnProgress(updaterlib::ProgressEvent& event);
    void OnTaskDone(updaterlib::TaskDoneEvent& event);
    void _ShowProgress();
    void _ShowDetail(const Shown& shown);
    void _End(int result);

    const std::shared_ptr<updaterlib::UpdaterService> service_;
    const int32_t taskKind_;
    std::atomic<bool> running_{false};
    bool ended_ = false;
    bool cancelling_ = false;  // cancelled, waiting for the service's end
    QString prefix_;
    ProgressRelay relay_;
    QElapsedTimer elapsed_;
    std::function<int64_t()> clock_;
    TransferRate rate_;
    updaterlib::PackageOutcomes outcomes_;
};

}  // namespace kestrova_wizard::ui
