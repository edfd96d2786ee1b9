#include "tools/kestrova_wizard/ui/dialogs/ServiceProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/debug/Log.h"
#include "common/debug/LogChannel.h"
#include "tools/kestrova_wizard/ui/dialogs/Questions.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/UpdaterService.h"

TOV_DEFINE_LOG_CHANNEL(ServiceProgressDialog);

namespace kestrova_wizard::ui {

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
    Body()->addStretch(1);
    Body()->addWidget(progressLabel_);
    Body()->addWidget(progressBar_);
    Body()->addStretch(2);

    cancel_ = AddButton("cancelButton");
    cancel_->setText(Text("BTN_CANCEL"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ServiceProgressDialog::reject);

    if (service_) {
        service_->ConnectProgress(*this, &ServiceProgressDialog::OnProgress);
        service_->ConnectTaskDone(*this, &ServiceProgressDialog::OnTaskDone);
    }
}

ServiceProgressDialog::~ServiceProgressDialog() {
    // Under the service's lock: no handler of ours runs on its thread after this.
    if (service_) service_->Disconnect(*this);
}

void ServiceProgressDialog::OnFirstShown() {
    if (ended_) return;
    prefix_ = _Prefix();
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    running_.store(true, std::memory_order_release);
    if (service_) _Start(*service_);
}

// Service thread (or the caller's, for a refused command).
void ServiceProgressDialog::OnProgress(updaterlib::ProgressEvent& event) {
    if (!Running() || !_Shows(event)) return;
    if (relay_.Store(event.done, event.total)) {
        QMetaObject::invokeMethod(this, &ServiceProgressDialog::_ShowProgress,
                                  Qt::QueuedConnection);
    }
}

// Service thread (or the caller's, for a refused command).
void ServiceProgressDialog::OnTaskDone(updaterlib::TaskDoneEvent& event) {
    if (!Running() || event.kind != taskKind_) return;
    const int result = event.code == 0 ? kDone : kCancel;
    QMetaObject::invokeMethod(this, [this, result] { _End(result); }, Qt::QueuedConnection);
}

void ServiceProgressDialog::_ShowProgress() {
    auto [done, total] = relay_.Take();
    if (done > total) {
        TOV_LOG_DEBUG(ServiceProgressDialog, "%s", _OverrunNote());
        done = total;
    }
    const int percent = ProgressRelay::Percent(done, total);
    progressBar_->setValue(percent);
    const QString text = prefix_ + QStringLiteral(" (%1%)").arg(percent);
    if (progressLabel_->text() != text) progressLabel_->setText(text);
}

void ServiceProgressDialog::_End(int result) {
    if (ended_) return;
    ended_ = true;
    done(result);
}

void ServiceProgressDialog::reject() {
    if (ended_) return;
    if (!AskYesNo(this, "MB_CAP_TOV", "MB_TEXT_Q_INSTEND")) return;
    // The operation may have ended while the question was open.
    if (ended_) return;
    running_.store(false, std::memory_order_release);
    if (service_) service_->Cancel();
    _End(kCancel);
}

}  // namespace kestrova_wizard::ui
