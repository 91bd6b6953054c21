// Clean-up that waits until a reply was written. In a file of its own, so
// that intake, which hands work in, links without the connection code.
#include "server/connection.h"
#include "server/http.h"

namespace pv {

namespace {
// The queue of the connection served on this thread, if any.
thread_local std::vector<std::function<void()>>* t_afterReply = nullptr;
}  // namespace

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
