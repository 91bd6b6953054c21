// The connections being served. A connection is busy from the end of a
// request's header lines until its reply is written; otherwise it is idle
// (waiting for a request or still sending one's header lines) and may be
// closed to make room: a browser reopens a lost idle connection, while a
// program that hoards connections cannot lock the page out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

namespace pv {

class ConnTable {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    intptr_t sock;
    bool busy = false;
    bool evicted = false;
    Clock::time_point since = Clock::now();
  };
  using Slot = std::list<Entry>::iterator;

  // A slot for a new connection among at most `cap`, making room by closing
  // an idle connection (shut down, its thread ends it); false when none can
  // go within two seconds. A closed connection's thread is waited for, so that
  // threads never outnumber the slots.
  bool admit(intptr_t sock, size_t cap, Slot& slot);
  void setBusy(Slot slot, bool busy);
  // Closing: idle connections end; busy ones stop receiving, while their
  // replies still go out.
  void cutOff();
  // Waits until no connection is serving a request; false at `until`.
  bool waitQuiet(Clock::time_point until);
  // Before the socket is closed.
  void remove(Slot slot);

 private:
  Entry* pickIdle();

  std::mutex mu_;
  std::condition_variable gone_;
  std::list<Entry> entries_;
  size_t live_ = 0;  // entries not evicted
};

}  // namespace pv
