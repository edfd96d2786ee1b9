/*
 * Runs the install step, where each package is written to the target while the next one downloads,
 * on top of the shared service progress dialog. The constructor filters the orders and adds a
 * download detail line and a second item row for the landing below the base's item bar. _Start
 * resets both rate meters and asks the service to install. Each relayed count passes through
 * _Describe, which updates either the download or the landing part and its widgets, then combines
 * both parts into the main bar, sizes and time left. Only these const describers write the mutable
 * parts and rates.
 */
#include "tools/kestrova_wizard/ui/dialogs/DlgInstall.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "tools/kestrova_wizard/ui/dialogs/ProgressText.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "updaterlib/Package.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/UpdaterEvents.h"
#include "updaterlib/UpdaterService.h"

namespace kestrova_wizard::ui {

using updaterlib::ProgressEvent;

DlgInstall::DlgInstall(std::shared_ptr<updaterlib::UpdaterService> service,
                       const std::vector<updaterlib::PackageOrder>& orders, bool device,
                       QWidget* parent)
    : ServiceProgressDialog(std::move(service), updaterlib::TaskDoneEvent::kProcessing, parent),
      device_(device) {
    setObjectName("dlgInstall");
    for (const updaterlib::PackageOrder& order : orders) {
        // Orders whose operation is none are dropped, as in the preparation dialog.
        if (order.operation != updaterlib::kOperationNone) orders_.push_back(order);
    }
    progressLabel_->setText(_Prefix());
    itemCaption_->setText(Text("DLG_INST_DOWNLOADING"));

    downloadDetail_ = new QLabel(this);
    downloadDetail_->setObjectName("downloadDetailLabel");
    downloadDetail_->hide();
    // Below the download's bar (the base's item row), before the closing stretch.
    const ItemWidgets landing = MakeItemWidgets("landingLabel", "landingFileLabel",
                                                "landingProgressBar", "DLG_INST_LANDING_BAR");
    landCaption_ = landing.caption;
    landCaption_->setText(Text(device ? "DLG_INST_WRITING_DEVICE" : "DLG_INST_WRITING_CARD"));
    landName_ = landing.name;
    landBar_ = landing.bar;
    // The new widgets go right after the base's item bar, in this order: download detail, half a
    // line of space, landing row, landing bar; at moves on after each insert to keep that order.
    int at = Body()->indexOf(itemBar_) + 1;
    Body()->insertWidget(at++, downloadDetail_);
    Body()->insertSpacing(at++, fontMetrics().height() / 2);
    Body()->insertLayout(at++, landing.row);
    Body()->insertWidget(at, landBar_);
}

void DlgInstall::_Start(updaterlib::UpdaterService& service) {
    progressLabel_->setText(_Prefix());
    // Both meters start empty on each start, so speeds are measured from this run only.
    downloadRate_.Reset();
    landingRate_.Reset();
    service.InstallPackages(orders_);
}

bool DlgInstall::_Shows(const ProgressEvent& event) const {
    // Events of any other kind are not shown by this dialog.
    return event.kind == ProgressEvent::kDownloading || event.kind == ProgressEvent::kChecking ||
           event.kind == ProgressEvent::kInstalling || event.kind == ProgressEvent::kRemoving;
}

QString DlgInstall::_Prefix() const { return Text("DLG_IS3_TOTAL"); }

ServiceProgressDialog::Shown DlgInstall::_Describe(const ProgressRelay::Counts& counts) const {
    if (counts.kind == ProgressEvent::kDownloading || counts.kind == ProgressEvent::kChecking) {
        _ShowDownload(counts);
    } else {
        _ShowLanding(counts);
    }
    // The whole change: every byte downloaded and written once.
    Shown shown;
    // Example from the tests: download 50 of 100 MB plus landing 20 of 100 MB gives 70 of 200 MB,
    // or 35%.
    shown.done = download_.done + landing_.done;
    // The landing total is replaced by the download total while it is smaller, so before the
    // landing reports, 100 MB to download counts as 200 MB in all.
    shown.total = download_.total + std::max(landing_.total, download_.total);
    shown.barDone = shown.done;
    shown.barTotal = shown.total;
    // The change ends when the slower part does: the landing cannot overtake the download.
    shown.speed = false;
    shown.ownTimeLeft = true;
    const std::optional<int64_t> downloadLeft = downloadRate_.SecondsLeft(download_.total);
    // A landing that has no total yet gives no estimate; otherwise it is measured against the
    // larger of the two totals.
    const std::optional<int64_t> landingLeft =
        landing_.total > 0 ? landingRate_.SecondsLeft(std::max(landing_.total, download_.total))
                           : std::nullopt;
    // When both estimates are known, the later finish wins: the download's 120 s against the
    // writing's few seconds in the test.
    if (downloadLeft && landingLeft) {
        shown.timeLeft = std::max(*downloadLeft, *landingLeft);
    } else {
        // Otherwise the landing's estimate is used only after the download is complete and the
        // landing has one; in every other case the download's, which may be empty.
        shown.timeLeft = download_.done >= download_.total && landingLeft ? landingLeft
                                                                         : downloadLeft;
    }
    return shown;
}

void DlgInstall::_ShowDownload(const ProgressRelay::Counts& counts) const {
    // Downloaded and checked bytes count once each: halves are the packages' own sizes.
    download_ = {counts.done / 2, counts.total / 2};
    // The count is clamped so a done above total never feeds the rate or the line past the total.
    const uint64_t done = std::min(download_.done, download_.total);
    downloadRate_.Add(_NowMs(), done);
    downloadDetail_->setText(ProgressLine(done, download_.total, downloadRate_.BytesPerSecond(),
                                          downloadRate_.SecondsLeft(download_.total)));
    downloadDetail_->show();
    const QString package = QString::fromStdString(
        counts.package.empty() ? counts.text : counts.package);
    itemName_->setToolTip(package + '\n' + QString::fromStdString(counts.text));
    // At least 20 average characters wide, so the elided text stays readable while the label is
    // still narrow.
    const int width = std::max(itemName_->width(), fontMetrics().averageCharWidth() * 20);
    itemName_->setText(itemName_->fontMetrics().elidedText(package, Qt::ElideMiddle, width));
    itemCaption_->show();
    itemName_->show();
    // The item bar appears only when the event carries an item total.
    if (counts.itemTotal > 0) {
        itemBar_->setValue(ProgressRelay::Percent(counts.itemDone, counts.itemTotal));
        itemBar_->show();
    }
}

void DlgInstall::_ShowLanding(const ProgressRelay::Counts& counts) const {
    // Only installing events move the landing part and its rate; removing events change only the
    // caption, the name and the bar.
    if (counts.kind == ProgressEvent::kInstalling) {
        landing_ = {counts.done, counts.total};
        landingRate_.Add(_NowMs(), std::min(counts.done, counts.total));
    }
    landCaption_->setText(counts.kind == ProgressEvent::kRemoving
                              ? Text("DLG_INST_REMOVING")
                              : Text(device_ ? "DLG_INST_WRITING_DEVICE"
                                             : "DLG_INST_WRITING_CARD"));
    const QString file = QString::fromStdString(counts.text);
    // An event without file text keeps the name shown before it.
    if (!file.isEmpty()) {
        landName_->setToolTip(file);
        const int width = std::max(landName_->width(), fontMetrics().averageCharWidth() * 20);
        landName_->setText(landName_->fontMetrics().elidedText(file, Qt::ElideMiddle, width));
    }
    landBar_->setValue(ProgressRelay::Percent(counts.done, counts.total));
    landCaption_->show();
    landName_->show();
    landBar_->show();
}

}  // namespace kestrova_wizard::ui
