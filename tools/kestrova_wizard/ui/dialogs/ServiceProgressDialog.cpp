/*
 * Follows one operation of an updater service from the first showing to its end, turning the
 * service's events into this dialog's bars and labels. The service's handlers run off this thread:
 * OnProgress stores counts in relay_ and queues _ShowProgress, which takes each kind's latest
 * counts, lets the subclass's _Describe turn them into a Shown, and sets the bar, the percentage
 * and, through _ShowDetail and TransferRate, the byte line and the item. running_ gates the
 * handlers, ended_ lets done() run once, and cancelling_ holds the window after a cancel that
 * waits for the service's end.
 */
#include "tools/kestrova_wizard/ui/dialogs/ServiceProgressDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/debug/Log.h"
#include "common/debug/LogChannel.h"
#include "tools/kestrova_wizard/ui/dialogs/ProgressText.h"
#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/UpdaterEvents.h"
#include "updaterlib/UpdaterService.h"

TOV_DEFINE_LOG_CHANNEL(ServiceProgressDialog);

namespace kestrova_wizard::ui {

// The handlers are connected at once, but they do nothing until OnFirstShown sets running_, so
// events that arrive earlier are dropped.
ServiceProgressDialog::ServiceProgressDialog(std::shared_ptr<updaterlib::UpdaterService> service,
                                             int32_t taskKind, QWidget* parent)
    : WizardDialog(WithBanner::kYes, parent), service_(std::move(service)), taskKind_(taskKind) {
    // Children belong to the dialog (Qt parent ownership).
    progressLabel_ = new QLabel(this);
    progressLabel_->setObjectName("progressLabel");
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName("progressBar");
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressBar_->setAccessibleName(Text("DLG_PROG_TOTAL_BAR"));
    detailLabel_ = new QLabel(this);
    detailLabel_->setObjectName("detailLabel");
    detailLabel_->hide();
    // The current item.
    const ItemWidgets item =
        MakeItemWidgets("fileLabel", "fileNameLabel", "fileProgressBar", "DLG_PROG_ITEM_BAR");
    itemCaption_ = item.caption;
    itemName_ = item.name;
    itemBar_ = item.bar;

    Body()->addStretch(1);
    Body()->addWidget(progressLabel_);
    Body()->addWidget(progressBar_);
    Body()->addWidget(detailLabel_);
    Body()->addSpacing(fontMetrics().height() / 2);
    Body()->addLayout(item.row);
    Body()->addWidget(itemBar_);
    Body()->addStretch(2);

    cancel_ = AddButton("cancelButton");
    cancel_->setText(Text("BTN_CANCEL"));
    cancel_->setAutoDefault(false);
    // Goes through reject, as the close box and Escape do, so the exit question is asked for each
    // of them.
    connect(cancel_, &QPushButton::clicked, this, &ServiceProgressDialog::reject);

    // Without a service nothing is connected or started, and only ShowCounts fills the dialog.
    if (service_) {
        service_->ConnectProgress(*this, &ServiceProgressDialog::OnProgress);
        service_->ConnectTaskDone(*this, &ServiceProgressDialog::OnTaskDone);
    }
}

ServiceProgressDialog::ItemWidgets ServiceProgressDialog::MakeItemWidgets(
    const char* captionName, const char* nameName, const char* barName, const char* barTextKey) {
    // Children belong to the dialog (Qt parent ownership); the row to the layout it joins.
    ItemWidgets item{new QLabel(this), new QLabel(this), new QProgressBar(this), new QHBoxLayout};
    item.caption->setObjectName(captionName);
    item.caption->hide();
    item.name->setObjectName(nameName);
    // Ignored width: a long name never widens the dialog, and _ShowDetail elides it to the width
    // the layout gives.
    item.name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    item.name->hide();
    item.bar->setObjectName(barName);
    item.bar->setRange(0, 100);
    item.bar->setTextVisible(false);
    item.bar->setAccessibleName(Text(barTextKey));
    item.bar->hide();
    item.row->addWidget(item.caption);
    item.row->addWidget(item.name, 1);
    return item;
}

ServiceProgressDialog::~ServiceProgressDialog() {
    // Under the service's lock: no handler of ours runs on its thread after this.
    if (service_) service_->Disconnect(*this);
}

// The prefix, bar, clock and rate are reset before running_ is set, and running_ is set before
// _Start, so a handler called from inside _Start on this thread (a refused command) already sees
// Running() true.
void ServiceProgressDialog::OnFirstShown() {
    if (ended_) return;
    prefix_ = _Prefix();
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    elapsed_.start();
    rate_.Reset();
    running_.store(true, std::memory_order_release);
    if (service_) _Start(*service_);
}

// Service thread (or the caller's, for a refused command).
void ServiceProgressDialog::OnProgress(updaterlib::ProgressEvent& event) {
    // Drops events that come before the start or after an immediate cancel, and events of kinds
    // the subclass does not show.
    if (!Running() || !_Shows(event)) return;
    ProgressRelay::Counts counts;
    counts.kind = event.kind;
    counts.done = event.done;
    counts.total = event.total;
    counts.itemDone = event.itemDone;
    counts.itemTotal = event.itemTotal;
    counts.text = event.text.str();
    counts.package = event.package.str();
    // The queued call runs _ShowProgress on the dialog's thread, and it is posted only when Store
    // returns true.
    if (relay_.Store(std::move(counts))) {
        QMetaObject::invokeMethod(this, &ServiceProgressDialog::_ShowProgress,
                                  Qt::QueuedConnection);
    }
}

// Service thread (or the caller's, for a refused command).
void ServiceProgressDialog::OnTaskDone(updaterlib::TaskDoneEvent& event) {
    if (!Running() || event.kind != taskKind_) return;
    const int result = event.code == 0 ? kDone : kCancel;
    // The outcomes are captured by value into the queued call and kept only if the dialog has not
    // already ended, so after an immediate cancel Outcomes() stays as it was.
    QMetaObject::invokeMethod(
        this,
        [this, result, outcomes = event.outcomes] {
            if (!ended_) outcomes_ = outcomes;
            _End(result);
        },
        Qt::QueuedConnection);
}

// Skips Running() and _Shows and draws at once on the caller's thread, so it also works with no
// service.
void ServiceProgressDialog::ShowCounts(ProgressRelay::Counts counts) {
    relay_.Store(std::move(counts));
    _ShowProgress();
}

void ServiceProgressDialog::_ShowProgress() {
    // Taken before the cancelling_ check, so counts that arrive while cancelling are discarded
    // rather than shown later.
    const std::vector<ProgressRelay::Counts> kinds = relay_.TakeEachKind();
    if (cancelling_) return;
    // Every kind's latest counts are described (a dialog with parts keeps each); the latest
    // event's decide the bar.
    Shown shown;
    for (const ProgressRelay::Counts& each : kinds) shown = _Describe(each);
    const ProgressRelay::Counts& counts = kinds.back();
    // A barTotal above 0 from _Describe replaces the event's counts: barDone 1080 MB of barTotal
    // 2480 MB sets the bar from 1080/2480, whatever the event's own done and total are.
    const uint64_t total = shown.barTotal > 0 ? shown.barTotal : counts.total;
    uint64_t done = shown.barTotal > 0 ? shown.barDone : counts.done;
    // Overruns are logged and clamped: done 110 of total 100 shows as 100 of 100.
    if (done > total) {
        TOV_LOG_DEBUG(ServiceProgressDialog, "%s", _OverrunNote());
        done = total;
    }
    const int percent = ProgressRelay::Percent(done, total);
    progressBar_->setValue(percent);
    const QString text = prefix_ + QStringLiteral(" (%1%)").arg(percent);
    if (progressLabel_->text() != text) progressLabel_->setText(text);
    _ShowDetail(shown);
}

// Each part appears once a Shown carries it and is never hidden again, so a later Shown without
// that part leaves the earlier text in place.
void ServiceProgressDialog::_ShowDetail(const Shown& shown) {
    if (shown.total > 0) {
        const uint64_t done = std::min(shown.done, shown.total);
        // The rate gets the clamped done at the test clock's time or the timer's. TransferRate
        // gives no speed before a 1000 ms span and no time left before 3000 ms, and the subclass
        // may supply its own time left or drop the speed.
        rate_.Add(clock_ ? clock_() : elapsed_.elapsed(), done);
        detailLabel_->setText(ProgressLine(
            done, shown.total, shown.speed ? rate_.BytesPerSecond() : std::nullopt,
            shown.ownTimeLeft ? shown.timeLeft : rate_.SecondsLeft(shown.total)));
        detailLabel_->show();
    }
    if (!shown.item.isEmpty()) {
        if (!shown.caption.isEmpty()) itemCaption_->setText(shown.caption);
        itemName_->setToolTip(shown.itemTip.isEmpty() ? shown.item : shown.itemTip);
        // At least 20 average character widths, so an item shown before the label is laid out is
        // not elided to nothing; with 7-pixel characters that is 140 pixels.
        const int width = std::max(itemName_->width(), fontMetrics().averageCharWidth() * 20);
        itemName_->setText(itemName_->fontMetrics().elidedText(shown.item, Qt::ElideMiddle, width));
        itemCaption_->setVisible(!itemCaption_->text().isEmpty());
        itemName_->show();
    }
    if (shown.itemTotal > 0) {
        itemBar_->setValue(ProgressRelay::Percent(shown.itemDone, shown.itemTotal));
        itemBar_->show();
    }
}

void ServiceProgressDialog::_End(int result) {
    if (ended_) return;
    ended_ = true;
    done(result);
}

void ServiceProgressDialog::reject() {
    if (ended_ || cancelling_) return;
    if (!AskYesNo(this, "MB_CAP_TOV", "MB_TEXT_Q_INSTEND")) return;
    // The operation may have ended while the question was open.
    if (ended_) return;
    if (service_ && _WaitsForEndOnCancel()) {
        // Both the download and the landing stop; a package that is landing ends whole first.
        if (cancelling_) return;
        // running_ stays true, so the service's task-done event still ends the dialog and brings
        // its outcomes; meanwhile _ShowProgress ignores progress.
        cancelling_ = true;
        cancel_->setEnabled(false);
        progressLabel_->setText(Text("DLG_PROG_CANCELLING"));
        service_->Cancel();
        return;
    }
    // Cleared before Cancel, so any event the service sends while cancelling is ignored and the
    // dialog ends here with kCancel.
    running_.store(false, std::memory_order_release);
    if (service_) service_->Cancel();
    _End(kCancel);
}

}  // namespace kestrova_wizard::ui
