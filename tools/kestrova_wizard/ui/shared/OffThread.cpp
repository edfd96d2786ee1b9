/*
 * Runs blocking work on a new QThread while a nested event loop keeps the calling thread
 * responsive, and passes calls back to the application thread. RunOffThread returns only after the
 * worker has finished and been joined. OnUiThread calls directly when it is already on the
 * application thread or when no application exists.
 */
#include "tools/kestrova_wizard/ui/shared/OffThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <memory>

namespace kestrova_wizard::ui {

void RunOffThread(std::function<void()> work) {
    QEventLoop loop;
    const std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    // finished is emitted on the worker; the queued connection brings it to this loop.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    thread->start();
    loop.exec();
    // Joins the thread before the unique_ptr deletes it.
    thread->wait();
}

void OnUiThread(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    // Blocks this worker until the call has run on the application thread.
    QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
}

}  // namespace kestrova_wizard::ui
