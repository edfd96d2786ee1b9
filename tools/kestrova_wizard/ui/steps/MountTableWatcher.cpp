/*
 * Opens the mount table read-only and hands its descriptor to an exception-kind socket notifier.
 * Each activation of that notifier calls Notify, which emits Changed. When the open fails, a
 * warning is logged and no notifier is made, so Watching() stays false and nothing is ever
 * emitted.
 */
#include "tools/kestrova_wizard/ui/steps/MountTableWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "common/debug/Log.h"
#include "common/debug/LogChannel.h"

TOV_DEFINE_LOG_CHANNEL(MountTableWatcher);

namespace kestrova_wizard::ui {

MountTableWatcher::MountTableWatcher(QObject* parent, const QString& mountTable)
    : QObject(parent) {
    // O_CLOEXEC keeps the descriptor out of any program started through exec.
    fd_ = ::open(mountTable.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        TOV_LOG_WARNING(MountTableWatcher, "MountTableWatcher: cannot open '%s': %s",
                        qPrintable(mountTable), std::strerror(errno));
        return;
    }
    // POLLPRI is Qt's exception notification.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MountTableWatcher::Notify);
}

MountTableWatcher::~MountTableWatcher() {
    // Unregistered before its descriptor closes; the object goes with its parent.
    if (notifier_) notifier_->setEnabled(false);
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrova_wizard::ui
