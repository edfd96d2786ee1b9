#pragma once

// Tells when the system's mount table changed (a card inserted or removed): the kernel marks
// /proc/self/mounts with POLLPRI on every change, which a socket notifier of the exception
// kind reports to this thread's event loop. No timer, no polling.
//
//   auto* watcher = new MountTableWatcher(this);
//   connect(watcher, &MountTableWatcher::Changed, this, &Step::RebuildList);

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kestrova_wizard::ui {

class MountTableWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMountTable = "/proc/self/mounts";

    // Watches `mountTable` when it can be opened; otherwise stays silent (logged once).
    explicit MountTableWatcher(QObject* parent = nullptr, const QString& mountTable = kMountTable);
    ~MountTableWatcher() override;

    bool Watching() const { return notifier_ != nullptr; }

    // The notification: what the kernel's mark leads to (tests call it directly).
    void Notify() { emit Changed(); }

signals:
    void Changed();

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;  // a child (Qt parent ownership)
};

}  // namespace kestrova_wizard::ui
