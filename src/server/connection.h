// Internal to the server folder: what the connection loop knows about the
// request being served on this thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pv {

intptr_t currentSocket();       // the connection of this thread's request, or -1
bool peerGone(intptr_t sock);      // the client closed its side or reset the connection
void markCloseAfterReply();   // close the connection once the reply is written

// What afterReply() hands in while a connection is served on this thread;
// run() after each reply, and once more when the connection ends.
class AfterReplyQueue {
 public:
  AfterReplyQueue();
  ~AfterReplyQueue();
  AfterReplyQueue(const AfterReplyQueue&) = delete;
  AfterReplyQueue& operator=(const AfterReplyQueue&) = delete;
  void run();

 private:
  std::vector<std::function<void()>> due_;
};

}  // namespace pv
