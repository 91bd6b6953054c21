// Secrets a request carries (the passwords of PDFs): text that is never
// copied by accident and whose memory is overwritten when it goes.
#pragma once

#include <string>

namespace pv {

// Overwrites the whole buffer of `s` (its capacity, not only its length, so
// that a shorter value written over a longer one leaves nothing behind) and
// empties it. The writes are not optimised away.
void wipe(std::string& s);

// A password or similar: moved, never copied; wiped on destruction and after
// being moved from.
class Secret {
 public:
  Secret() = default;
  // Takes the text and wipes what the source still holds.
  explicit Secret(std::string&& text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(text_); }

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace pv
