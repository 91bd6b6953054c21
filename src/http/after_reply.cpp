// The connection served on this thread, and clean-up that waits until a reply
// was written. In a file of its own, so that intake, which hands work in,
// links without the connection loop.
#include "http/connection.h"

#include "http/http.h"

namespace pv {

namespace {
thread_local intptr_t t_socket = -1;
thread_local bool t_closeAfter = false;
// The queue of the connection served on this thread, if any.
thread_local std::vector<std::function<void()>>* t_afterReply = nullptr;
}  // namespace

void setCurrentSocket(intptr_t sock) { t_socket = sock; }
intptr_t currentSocket() { return t_socket; }

void markCloseAfterReply() { t_closeAfter = true; }
void clearCloseAfterReply() { t_closeAfter = false; }
bool closeAfterReplyMarked() { return t_closeAfter; }

AfterReplyQueue::AfterReplyQueue() { t_afterReply = &due_; }

AfterReplyQueue::~AfterReplyQueue() {
  run();
  t_afterReply = nullptr;
}

void AfterReplyQueue::run() {
  // What runs may hand in more.
  while (!due_.empty()) {
    auto now = std::move(due_);
    due_.clear();
    for (auto& fn : now) fn();
  }
}

void afterReply(std::function<void()> fn) {
  if (t_afterReply) t_afterReply->push_back(std::move(fn));
  else fn();
}

}  // namespace pv
