// Cancellation and time limits handed down to long work (the conversion time limit).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "core/error.h"

namespace pv {

// A context ends at its deadline, when its parent ends, when cancel() is
// called, or when its probe reports that the requester went away. Work checks
// `err()` between steps; waits use `remaining()`.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<Context> background();
  static std::shared_ptr<Context> withTimeout(std::shared_ptr<const Context> parent,
                                              Clock::duration limit);
  // A context that ends when `gone` returns true (checked at most every 100 ms),
  // or when `parent` (if any) ends.
  static std::shared_ptr<Context> withProbe(std::function<bool()> gone,
                                            std::shared_ptr<const Context> parent = nullptr);

  void cancel() { cancelled_ = true; }
  bool done() const { return !err().ok(); }
  // Empty while the context is live; otherwise the time-limit or the cancelled error.
  Status err() const;
  Clock::time_point deadline() const;
  Clock::duration remaining() const;

  Context() = default;

 private:
  std::shared_ptr<const Context> parent_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::function<bool()> gone_;
  mutable std::atomic<bool> cancelled_{false};
  mutable std::atomic<int64_t> lastProbe_{0};
};

using Ctx = std::shared_ptr<const Context>;

// Texts of the two ways a context ends.
inline constexpr const char* kTimeLimitText = "the conversion took too long and was stopped";
inline constexpr const char* kCancelledText = "the conversion was cancelled";

}  // namespace pv
