// Error values and their cause chain.
#include "core/error.h"

namespace pv {

Error Error::sizeLimit(int64_t limit, std::string message) {
  Error e(std::move(message));
  e.limit_ = limit;
  return e;
}

Error Error::wrap(std::string message, Error cause) {
  Error e(std::move(message));
  // The cause is shared and const, so copying an error copies a pointer and not the whole chain.
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::withDetails(std::string details) const {
  Error e = *this;
  e.details_ = std::move(details);
  return e;
}

std::optional<int64_t> Error::sizeLimitInChain() const {
  // The walk starts at this error, so the outermost limit wins if several errors carry one.
  for (const Error* e = this; e; e = e->cause()) {
    if (e->limit_) return e->limit_;
  }
  return std::nullopt;
}

}  // namespace pv
