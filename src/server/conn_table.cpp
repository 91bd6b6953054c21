#include "server/conn_table.h"

#include <algorithm>
#include <vector>

#include "platform/socket.h"

namespace pv {

namespace net = platform::net;

bool ConnTable::admit(intptr_t sock, size_t cap, Slot& slot) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto until = Clock::now() + std::chrono::seconds(2);
  // With nothing to close, a connection whose request is coming in may end
  // or start being served in a moment: wait a little for either.
  while (live_ >= cap) {
    if (Entry* victim = pickIdle()) {
      // Still in the table, so its descriptor is not yet free for reuse.
      victim->evicted = true;
      live_--;
      net::shutdownBoth(victim->sock);
      break;
    }
    if (Clock::now() >= until) return false;
    gone_.wait_until(lock, until);
  }
  if (!gone_.wait_until(lock, until, [&] { return entries_.size() < cap; })) return false;
  entries_.push_front(Entry{sock});
  live_++;
  slot = entries_.begin();
  return true;
}

// The idle connection to close, oldest first, passing over any with bytes
// waiting unread: that is a request which came in while the machine was too
// busy to schedule its thread, a moment from being served. Closing it would
// lose the request to a flood of connections that send nothing. (One whose
// client closed it looks the same, and its thread ends it in a moment.)
ConnTable::Entry* ConnTable::pickIdle() {
  std::vector<Entry*> idle;
  for (auto& e : entries_)
    if (!e.busy && !e.evicted) idle.push_back(&e);
  std::sort(idle.begin(), idle.end(), [](const Entry* a, const Entry* b) { return a->since < b->since; });
  for (Entry* e : idle)
    if (net::waitReady(e->sock, false, 0) == net::Wait::timeout) return e;
  return nullptr;
}

void ConnTable::setBusy(Slot slot, bool busy) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    slot->busy = busy;
    slot->since = Clock::now();
  }
  if (!busy) gone_.notify_all();
}

void ConnTable::cutOff() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& e : entries_) {
    if (e.busy) net::shutdownRead(e.sock);
    else net::shutdownBoth(e.sock);
  }
}

bool ConnTable::waitQuiet(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mu_);
  return gone_.wait_until(lock, until, [&] {
    return std::none_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.busy; });
  });
}

void ConnTable::remove(Slot slot) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!slot->evicted) live_--;
    entries_.erase(slot);
  }
  gone_.notify_all();
}

}  // namespace pv
