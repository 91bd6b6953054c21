// Wiping secrets: through a volatile pointer, so the compiler cannot drop
// writes to memory that is freed right after.
#include "core/secret.h"

namespace pv {

void wipe(std::string& s) {
  if (s.capacity() == 0) return;
  volatile char* p = s.data();
  for (size_t i = 0; i < s.capacity(); i++) p[i] = 0;
  s.clear();
}

Secret::Secret(std::string&& text) {
  text_.reserve(text.size());
  text_.assign(text);
  wipe(text);
}

Secret::Secret(Secret&& other) noexcept {
  text_.reserve(other.text_.size());
  text_.assign(other.text_);
  wipe(other.text_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this == &other) return *this;
  wipe(text_);
  text_.reserve(other.text_.size());
  text_.assign(other.text_);
  wipe(other.text_);
  return *this;
}

}  // namespace pv
