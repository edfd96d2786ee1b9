/*
 * Runs submitted requests one at a time. Submit starts a request when the shared slot is empty, or
 * appends it to a FIFO queue. OnHttpEvent, called on the transfer's thread when one ends, clears
 * the slot and starts the next queued request. The slot's lock guards the running pointer and the
 * queue, while ids and the factory sit under idLock_. Failed starts are collected under the task
 * lock and reported after it is dropped, and every event goes out through _Emit, never while the
 * task lock is held.
 */
#include "quorvalib/network/http/HttpDownloadManager.h"

#include "common/debug/Log.h"

TOV_DEFINE_LOG_CHANNEL(HttpDownloadManager);

namespace quorvalib::network::http {

std::shared_ptr<HttpDownloadManager> HttpDownloadManager::Create() {
    return std::shared_ptr<HttpDownloadManager>(new HttpDownloadManager());
}

HttpDownloadManager::~HttpDownloadManager() {
    // Queued requests are moved out under the task lock and reported only after it is released, so
    // no handler runs under it. The running transfer is only asked to stop and taken out of the
    // slot.
    std::deque<std::unique_ptr<HttpRequest>> queued;
    {
        std::lock_guard guard(slot_->lock);
        if (slot_->running) {
            slot_->running->Cancel();  // not waited for; it ends on its own thread
            slot_->running = nullptr;
        }
        queued.swap(queue_);
    }
    for (auto& request : queued) {
        const uint64_t id = request->Id();
        _Emit(progress_, std::make_unique<HttpProgressEvent>(id, 0));
        _Emit(finished_, std::make_unique<HttpEvent>(id, HttpEvent::kCancelled));
        request.reset();
    }
}

void HttpDownloadManager::SetFactory(std::unique_ptr<HttpFactory> factory) {
    // This is declared before the guard, so it is destroyed after the guard: the old factory is
    // deleted once idLock_ is released.
    std::unique_ptr<HttpFactory> previous;
    std::lock_guard guard(idLock_);
    previous = std::move(factory_);
    factory_ = std::move(factory);
}

std::unique_ptr<HttpRequest> HttpDownloadManager::CreateRequest(std::shared_ptr<std::ostream> output) {
    std::unique_ptr<HttpRequest> request;
    {
        std::lock_guard guard(idLock_);
        if (!factory_) return nullptr;
        // Ids start at 1 and are handed out under idLock_, so each request gets a distinct one and
        // 0 stays free to mean "no task" in Submit.
        request = factory_->CreateRequest(0, nextId_++);
    }
    if (!request) return nullptr;
    request->SetManager(weak_from_this(), slot_);
    request->SetOutput(std::move(output));
    return request;
}

uint64_t HttpDownloadManager::Submit(std::unique_ptr<HttpRequest> request) {
    if (!request) return 0;
    const uint64_t id = request->Id();
    std::vector<std::unique_ptr<HttpRequest>> failed;
    {
        std::lock_guard guard(slot_->lock);
        if (slot_->running) queue_.push_back(std::move(request));
        else _StartTasks(std::move(request), failed);
    }
    // This runs after the guard has ended, because the failures are only collected while the task
    // lock is held.
    _ReportFailedStarts(failed);
    return id;
}

void HttpDownloadManager::_StartTasks(std::unique_ptr<HttpRequest> request,
                                      std::vector<std::unique_ptr<HttpRequest>>& failed) {
    // Example: the queue holds [B, C], A fails and B fails, then C starts; failed holds A and B,
    // and C is running. When the queue is empty after a failure, request stays null and the loop
    // ends.
    while (request) {
        if (_StartTask(request)) return;
        failed.push_back(std::move(request));
        if (!queue_.empty()) {
            request = std::move(queue_.front());
            queue_.pop_front();
        }
    }
}

bool HttpDownloadManager::_StartTask(std::unique_ptr<HttpRequest>& request) {
    if (slot_->running) {
        TOV_LOG_ERROR(HttpDownloadManager, "Unable to start new task. One is already running.");
        return false;
    }
    // The slot is set before Start, so a transfer that ends at once on its own thread blocks on
    // the task lock until this caller lets go. It then finds its own request in the slot and
    // clears it.
    slot_->running = request.get();
    if (!request->Start()) {
        TOV_LOG_ERROR(HttpDownloadManager, "Failed to start new download.");
        slot_->running = nullptr;
        return false;
    }
    // Started: the request now belongs to its transfer, which releases it at its end. It
    // cannot end before we let go of the task lock (it leaves the slot under it first).
    static_cast<void>(request.release());
    return true;
}

void HttpDownloadManager::_ReportFailedStarts(std::vector<std::unique_ptr<HttpRequest>>& failed) {
    for (auto& request : failed) {
        _Emit(finished_, std::make_unique<HttpEvent>(request->Id(), HttpEvent::kNoAnswer));
        request.reset();
    }
}

bool HttpDownloadManager::RemoveTask(uint64_t taskId) {
    std::unique_ptr<HttpRequest> removed;
    {
        std::lock_guard guard(slot_->lock);
        if (slot_->running && slot_->running->Id() == taskId) {
            // A running task stays in the slot after Cancel and leaves it only when its end
            // arrives through OnHttpEvent.
            const bool ended = slot_->running->Cancel();
            if (!ended) {
                TOV_LOG_WARNING(HttpDownloadManager, "Failed to remove running task ID %i.", taskId);
            }
            return ended;
        }
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if ((*it)->Id() == taskId) {
                removed = std::move(*it);
                queue_.erase(it);
                break;
            }
        }
    }
    if (!removed) return false;
    _Emit(progress_, std::make_unique<HttpProgressEvent>(taskId, 0));
    _Emit(finished_, std::make_unique<HttpEvent>(taskId, HttpEvent::kCancelled));
    return true;
}

void HttpDownloadManager::OnHttpEvent(HttpRequest& request, const HttpOutcome& outcome) {
    if (outcome.code < 100) {
        TOV_LOG_ERROR(HttpDownloadManager,
                      "Http response code lower than 100! Current response code: %d. %s",
                      outcome.code, request.Describe());
    }
    // The end is announced before the slot is cleared and the next task starts, so listeners see
    // it before any 451 from a following start.
    _Emit(finished_, std::make_unique<HttpEvent>(request.Id(), outcome));
    std::vector<std::unique_ptr<HttpRequest>> failed;
    {
        std::lock_guard guard(slot_->lock);
        // Only the request held in the slot clears it; an end from any other request leaves the
        // running one in place.
        if (slot_->running == &request) slot_->running = nullptr;
        if (!slot_->running && !queue_.empty()) {
            std::unique_ptr<HttpRequest> next = std::move(queue_.front());
            queue_.pop_front();
            _StartTasks(std::move(next), failed);
        }
    }
    _ReportFailedStarts(failed);
}

void HttpDownloadManager::OnProgress(HttpRequest& request, uint32_t received) {
    _Emit(progress_, std::make_unique<HttpProgressEvent>(request.Id(), received));
}

void HttpDownloadManager::Disconnect(core::ListenerBase& listener) {
    std::lock_guard guard(listenerLock_);
    core::DisconnectAllDeferred(listener);
}

void HttpDownloadManager::_Emit(core::Notifier& notifier, std::unique_ptr<core::Event> event) {
    // listenerLock_ is recursive, so a handler run by this emission may call Connect or Disconnect
    // on the same thread without deadlocking.
    std::lock_guard guard(listenerLock_);
    core::Emit(notifier, std::move(event));
}

}  // namespace quorvalib::network::http
