// Contexts: deadline, cancellation and a probe for a requester that went away.
#include "core/context.h"

namespace pv {

std::shared_ptr<Context> Context::background() { return std::make_shared<Context>(); }

std::shared_ptr<Context> Context::withTimeout(std::shared_ptr<const Context> parent,
                                              Clock::duration limit) {
  auto c = std::make_shared<Context>();
  c->parent_ = std::move(parent);
  // Only this context's own limit is stored. A parent with an earlier deadline still wins, because
  // deadline() takes the minimum up the chain and err() asks the parent.
  c->deadline_ = Clock::now() + limit;
  return c;
}

std::shared_ptr<Context> Context::withProbe(std::function<bool()> gone,
                                            std::shared_ptr<const Context> parent) {
  auto c = std::make_shared<Context>();
  c->parent_ = std::move(parent);
  c->gone_ = std::move(gone);
  return c;
}

Status Context::err() const {
  if (cancelled_) return Error(kCancelledText);
  if (Clock::now() >= deadline_) return Error(kTimeLimitText);
  if (gone_) {
    // The probe is a system call; work may ask many times a second.
    int64_t now = Clock::now().time_since_epoch().count();
    int64_t last = lastProbe_.load();
    // When several threads ask at once, the exchange lets one of them run the probe; the others go
    // on to the parent check.
    if (now - last >= std::chrono::nanoseconds(std::chrono::milliseconds(100)).count() &&
        lastProbe_.compare_exchange_strong(last, now) && gone_()) {
      // The answer is kept, so later calls fail at the first test without probing again.
      cancelled_ = true;
      return Error(kCancelledText);
    }
  }
  if (parent_) return parent_->err();
  return ok;
}

Context::Clock::time_point Context::deadline() const {
  auto d = deadline_;
  if (parent_) d = std::min(d, parent_->deadline());
  return d;
}

Context::Clock::duration Context::remaining() const {
  auto d = deadline();
  // max() means no deadline; subtracting the current time from it would turn "no limit" into an
  // ordinary finite wait.
  if (d == Clock::time_point::max()) return Clock::duration::max();
  auto r = d - Clock::now();
  return r < Clock::duration::zero() ? Clock::duration::zero() : r;
}

}  // namespace pv
