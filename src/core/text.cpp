// Text helpers: message quoting, size text, UTF-8 walking.
// Quoting follows the usual "%q" convention so that names with odd bytes stay
// readable and unambiguous in messages.
#include "core/text.h"

#include <cmath>

#include <fmt/format.h>

namespace pv {

int32_t decodeUtf8(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // Callers advance by len, so a length of 1 on failure lets them step over the bad byte and try
  // the next one.
  len = 1;
  if (c < 0x80) return c;
  int n;
  uint32_t cp, min;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms. min is the smallest
  // value that needs this many bytes.
  if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07, min = 0x10000;
  else return -1;
  // i + n is the index of the last byte needed, so it must lie inside the string.
  if (i + n >= s.size()) return -1;
  for (int k = 1; k <= n; k++) {
    unsigned char d = b(i + k);
    if ((d & 0xC0) != 0x80) return -1;
    // Each following byte adds six bits: for C3 A9, cp goes from 3 to (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (d & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past the Unicode range,
  // and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = n + 1;
  return static_cast<int32_t>(cp);
}

// Does not check its argument: the caller must pass a code point no higher than 0x10FFFF and no
// surrogate.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example 0xFFFD becomes EF BF BD.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Separators other than the ASCII space, format characters, private use and
// noncharacters print as escapes: they are invisible or ambiguous in a message.
static bool printable(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) return false;
  if ((cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF) return false;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF9 && cp <= 0xFFFB)) return false;
  // The mask catches the last two code points of every plane, such as 0x1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE || cp >= 0xF0000) return false;
  return true;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t cp = decodeUtf8(s, i, len);
    if (cp < 0) {
      // A broken sequence is escaped byte by byte, which keeps the original bytes readable in the
      // message.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(s.substr(i, len));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x80) out += fmt::format("\\x{:02x}", cp);
          else if (cp < 0x10000) out += fmt::format("\\u{:04x}", cp);
          else out += fmt::format("\\U{:08x}", cp);
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string human(int64_t n) {
  // Whole numbers throughout, so that a half rounds up exactly as the page's
  // fmtSize rounds it; the tenths are taken from n / 2^k + 1/20.
  if (n < 1024) return fmt::format("{} B", n);
  // Bit 9 is the half kilobyte, so adding it rounds a half up: 1536 gives 1 + 1 = 2 KB.
  int64_t kb = (n >> 10) + ((n >> 9) & 1);
  if (kb < 1024) return fmt::format("{} KB", kb);
  // Computes (20n + 2^k) / 2^(k+1), which is ten times the size in units, rounded half up. 1310720
  // bytes gives 13, read as "1.3 MB". The 128-bit product keeps a large n from overflowing.
  auto tenths = [n](int shift) { return static_cast<int64_t>((static_cast<__int128>(n) * 20 + (int64_t{1} << shift)) >> (shift + 1)); };
  int64_t mb = tenths(20);
  // The limit is in tenths: 10240 is 1024.0 MB, which is read as 1.0 GB instead.
  if (mb < 10240) return fmt::format("{}.{} MB", mb / 10, mb % 10);
  int64_t gb = tenths(30);
  return fmt::format("{}.{} GB", gb / 10, gb % 10);
}

std::string toLower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so they pass through unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && toLower(a) == toLower(b);
}

std::string extOf(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  // In "dir.d/file" the last dot belongs to the folder, so there is no extension. A name such as
  // ".profile" is returned whole, and "name." gives ".".
  if (name.find_first_of("\\/", dot) != std::string_view::npos) return "";
  return std::string(name.substr(dot));
}

std::string percentEncode(std::string_view s, std::string_view keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that bytes from 0x80 up give a valid index into the hex digits; "é" in UTF-8
  // becomes "%C3%A9". A zero byte is encoded even when keep holds one.
  for (unsigned char ch : s) {
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                 (ch != 0 && keep.find(static_cast<char>(ch)) != std::string_view::npos);
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

std::string fileNameChars(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t cp = decodeUtf8(s, i, len);
    if (cp < 0) {
      // One replacement character for each bad byte, and it takes three bytes, so the result can
      // be longer than the input.
      appendUtf8(out, 0xFFFD);
    } else if (cp < 32 || (cp < 128 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(cp)) !=
                                           std::string_view::npos)) {
      out += '_';
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

std::string cleanExt(std::string_view ext) {
  if (ext.empty() || ext[0] != '.') return "";
  std::string out = "." + fileNameChars(ext.substr(1));
  // A name has room for 255 bytes; an extension longer than any real one is
  // cut, never inside a character.
  if (out.size() > kMaxExt) {
    // out[cut] is the first byte to go. If it continues a character, the cut moves back to that
    // character's start: an "é" at bytes 15 and 16 leaves 15 bytes.
    size_t cut = kMaxExt;
    while (cut > 1 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut--;
    out.resize(cut);
  }
  // Windows drops trailing dots and spaces from names, which would make two
  // staged or final names one.
  while (out.size() > 1 && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.size() > 1 ? out : "";
}

std::string tsvEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      // Escaping the backslash itself keeps a real backslash followed by "t" distinct from a tab.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string tsvUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    // Any other escaped character stands for itself, which also turns a doubled backslash back
    // into one.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

}  // namespace pv
