// The one reader of content streams' tokens for our own content readers
// (resource trimming, the font survey): byte classes and tokens as qpdf's
// tokenizer reads them, for regular content only. Internal to src/pdf.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

inline int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Content tokens: `other` is a number or true, false, null; a word is an
// operator. `oddNumber` looks like a number but is none ("1.2.3", "."): qpdf
// reads it as an operator, and a reader that is not sure of that stops there.
enum class Tok { name, string, word, arrayOpen, arrayClose, dictOpen, dictClose, other, oddNumber };

// Reads regular content token by token into sink(kind, text), the way
// qpdf's tokenizer reads it: names with their slash, words and numbers as
// written. With `str`, strings are decoded to their bytes (in str, valid
// until the next token); without, they are passed over (empty text), which
// lets more strings through: only their end matters then.
// Returns false where content gets less regular (inline images, escapes in
// names, bytes outside printable ASCII, unterminated strings; for decoded
// strings also corner cases of escapes), or where the sink returns false: the
// caller then leaves all of it to qpdf.
template <bool kDecode, typename Sink>
bool lexTokens(std::string_view d, std::string& str, Sink&& sink) {
  const size_t n = d.size();
  auto add = [&](Tok kind, size_t at, size_t len) { return sink(kind, d.substr(at, len)); };
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (isSpace(c)) {
      i++;
    } else if (c == '%') {
      while (i < n && d[i] != '\r' && d[i] != '\n') i++;
    } else if (c == '(' && !kDecode) {
      int nest = 0;
      for (; i < n; i++) {
        if (d[i] == '\\') i++;
        else if (d[i] == '(') nest++;
        else if (d[i] == ')' && --nest == 0) break;
      }
      if (i >= n) return false;
      i++;
      if (!sink(Tok::string, std::string_view())) return false;
    } else if (c == '(') {
      str.clear();
      int nest = 1;
      for (i++;; i++) {
        if (i >= n) return false;
        char ch = d[i];
        if (ch == '(') {
          nest++;
        } else if (ch == ')') {
          if (--nest == 0) break;
        } else if (ch == '\r') {
          return false;  // end-of-line conventions inside strings: qpdf's call
        } else if (ch == '\\') {
          if (++i >= n) return false;
          char e = d[i];
          static const std::string_view from = "nrtbf()\\", to = "\n\r\t\b\f()\\";
          if (size_t k = from.find(e); k != std::string_view::npos) {
            str += to[k];
          } else if (e >= '0' && e <= '7') {
            int v = 0;
            for (int digits = 0; digits < 3 && i < n && d[i] >= '0' && d[i] <= '7'; digits++, i++) v = v * 8 + (d[i] - '0');
            if (v > 255) return false;
            str += static_cast<char>(v);
            i--;
          } else {
            return false;  // line continuations and unknown escapes
          }
          continue;
        }
        str += ch;
      }
      i++;
      if (!sink(Tok::string, std::string_view(str))) return false;
    } else if (c == '<' && i + 1 < n && d[i + 1] == '<') {
      if (!add(Tok::dictOpen, i, 0)) return false;
      i += 2;
    } else if (c == '>' && i + 1 < n && d[i + 1] == '>') {
      if (!add(Tok::dictClose, i, 0)) return false;
      i += 2;
    } else if (c == '<') {
      if (kDecode) str.clear();
      int high = -1;
      for (i++;; i++) {
        if (i >= n) return false;
        unsigned char ch = static_cast<unsigned char>(d[i]);
        if (ch == '>') break;
        if (isSpace(ch)) continue;
        int v = hexValue(ch);
        if (v < 0) return false;
        if (!kDecode) continue;
        if (high < 0) {
          high = v;
        } else {
          str += static_cast<char>(high << 4 | v);
          high = -1;
        }
      }
      if (high >= 0) return false;  // an odd digit count
      i++;
      if (!sink(Tok::string, kDecode ? std::string_view(str) : std::string_view())) return false;
    } else if (c == '[' || c == ']') {
      if (!add(c == '[' ? Tok::arrayOpen : Tok::arrayClose, i, 0)) return false;
      i++;
    } else if (c == '/') {
      size_t start = i++;
      while (i < n && isRegular(static_cast<unsigned char>(d[i])) && d[i] != '#') i++;
      // A name ends at white space or a delimiter; '#' escapes and odd bytes are qpdf's.
      if (i < n && !isSpace(static_cast<unsigned char>(d[i])) && !isDelimiter(static_cast<unsigned char>(d[i])))
        return false;
      if (i == start + 1) return false;
      if (!add(Tok::name, start, i - start)) return false;
    } else if (!isRegular(c)) {
      return false;  // ) { } > and bytes qpdf reads apart
    } else {
      size_t start = i;
      bool numeric = true;
      int dots = 0, digits = 0;
      for (; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(d[i]);
        if (!isRegular(ch)) {
          if (isSpace(ch) || isDelimiter(ch)) break;
          return false;
        }
        if (ch >= '0' && ch <= '9') digits++;
        else if (ch == '.') dots++;
        else if (!((ch == '+' || ch == '-') && i == start)) numeric = false;
      }
      std::string_view w = d.substr(start, i - start);
      bool more;
      if (numeric && digits > 0 && dots <= 1) {
        if (digits > 18) return false;  // qpdf fails on integers past 64 bits
        more = add(Tok::other, start, i - start);
      } else if (w == "true" || w == "false" || w == "null") {
        more = add(Tok::other, start, i - start);
      } else if (w == "BI" || w == "ID" || w == "EI") {
        return false;  // inline images
      } else if (numeric && (digits > 0 || dots > 0)) {
        more = add(Tok::oddNumber, start, i - start);
      } else {
        more = add(Tok::word, start, i - start);
      }
      if (!more) return false;
    }
  }
  return true;
}

template <typename Sink>
bool lex(std::string_view d, std::string& str, Sink&& sink) {
  return lexTokens<true>(d, str, std::forward<Sink>(sink));
}

template <typename Sink>
bool lex(std::string_view d, Sink&& sink) {
  std::string unused;
  return lexTokens<false>(d, unused, std::forward<Sink>(sink));
}

}  // namespace pv::content
