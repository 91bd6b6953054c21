// The connection served on this thread, and the queue of clean-up that waits
// until a reply was written.
#include "http/connection.h"

namespace pv {

namespace {
thread_local intptr_t t_socket = -1;
thread_local bool t_closeAfter = false;
// The queue of the connection served on this thread, if any.
thread_local AfterReplyQueue* t_afterReply = nullptr;
}  // namespace

void setCurrentSocket(intptr_t sock) { t_socket = sock; }
intptr_t currentSocket() { return t_socket; }

void markCloseAfterReply() { t_closeAfter = true; }
void clearCloseAfterReply() { t_closeAfter = false; }
bool closeAfterReplyMarked() { return t_closeAfter; }

AfterReplyQueue::AfterReplyQueue() { t_afterReply = this; }

AfterReplyQueue* AfterReplyQueue::current() { return t_afterReply; }

void AfterReplyQueue::add(std::function<void()> fn) { due_.push_back(std::move(fn)); }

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

}  // namespace pv
