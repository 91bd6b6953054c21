// Byte classes of content streams as qpdf's tokenizer reads them, for our
// own content readers (resource trimming, the font survey). Internal to src/pdf.
#pragma once

#include <array>
#include <cstdint>

namespace pv::content {

enum : uint8_t { kSpace = 1, kDelimiter = 2, kRegular = 4 };

inline constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) t[c] = kSpace;
  for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) t[c] = kDelimiter;
  for (int c = 0x21; c < 0x7f; c++)
    if (!t[c]) t[c] = kRegular;
  return t;
}();

inline bool isSpace(unsigned char c) { return kByteClass[c] & kSpace; }
inline bool isDelimiter(unsigned char c) { return kByteClass[c] & kDelimiter; }
// Printable ASCII that is neither a delimiter nor white space: what names
// and words are made of.
inline bool isRegular(unsigned char c) { return kByteClass[c] & kRegular; }

}  // namespace pv::content
