/*
 * Keeps the one process-wide ConnectQuestion behind a mutex, so setting and reading it from
 * different threads never race; the getter returns a shared_ptr copy that keeps the question alive
 * if it is replaced meanwhile.
 */
#include "tools/install_target/ConnectQuestion.h"

#include <mutex>

namespace kestrova_wizard {
namespace {

std::mutex questionLock;
std::shared_ptr<ConnectQuestion> question;

}  // namespace

void SetConnectQuestion(std::shared_ptr<ConnectQuestion> newQuestion) {
    std::lock_guard guard(questionLock);
    question = std::move(newQuestion);
}

std::shared_ptr<ConnectQuestion> GetConnectQuestion() {
    std::lock_guard guard(questionLock);
    return question;
}

}  // namespace kestrova_wizard
