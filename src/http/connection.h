// Between the connection loop (server/) and the handlers' side of HTTP: the
// connection served on this thread. The loop sets it; replies and contexts
// read it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pv {

// The connection of this thread's request, or -1. The loop sets it when a
// connection starts and back to -1 when it ends.
void setCurrentSocket(intptr_t sock);
intptr_t currentSocket();

// Close the connection once the reply is written: set by a reply that left
// the body unread, cleared by the loop before each request.
void markCloseAfterReply();
void clearCloseAfterReply();
bool closeAfterReplyMarked();

// What afterReply() hands in while a connection is served on this thread;
// run() after each reply, and once more when the connection ends.
class AfterReplyQueue {
 public:
  AfterReplyQueue();
  ~AfterReplyQueue();
  AfterReplyQueue(const AfterReplyQueue&) = delete;
  AfterReplyQueue& operator=(const AfterReplyQueue&) = delete;
  // The queue of the connection served on this thread, or null.
  static AfterReplyQueue* current();
  void add(std::function<void()> fn);
  void run();

 private:
  std::vector<std::function<void()>> due_;
};

}  // namespace pv
