// Decoding of uploaded text and the HTML print page. Both are pure: the same
// bytes always give the same page, and nothing a user sends can become markup
// (five escapes cover every place where text meets the page).
#include "textpdf/page.h"

#include <cstdio>

#include "core/text.h"

namespace pv {

namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned positions read as U+FFFD.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (decodeUtf8(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

std::string utf16(std::string_view s, bool bigEndian) {
  std::string out;
  out.reserve(s.size() * 3 / 2);
  size_t units = s.size() / 2;  // an odd last byte is dropped
  auto unit = [&](size_t k) -> uint32_t {
    auto a = static_cast<unsigned char>(s[2 * k]), b = static_cast<unsigned char>(s[2 * k + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t k = 0; k < units; k++) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      uint32_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        k++;
        continue;
      }
    }
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::string windows1252(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    if (c >= 0x80 && c <= 0x9F)
      appendUtf8(out, kCp1252High[c - 0x80]);
    else
      appendUtf8(out, c);  // the rest of the page matches Latin-1
  }
  return out;
}

void appendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
}

std::string normalizeLineEnds(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') i++;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

DecodedText decodeText(std::string_view bytes) {
  auto starts = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
  if (starts("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    bool bigEndian = bytes[0] == '\xFE';
    return {utf16(bytes.substr(2), bigEndian), false};
  }
  if (validUtf8(bytes)) return {std::string(bytes), false};
  return {windows1252(bytes), true};
}

std::string textHTML(std::string_view title, std::string_view text, std::string_view fontFamily,
                     double fontSize) {
  // printf rounds from the exact binary value with ties to even, which is the
  // rule for the size: 12.25 is written 12.2.
  char size[64];
  std::snprintf(size, sizeof size, "%.1f", fontSize);

  std::string page;
  page.reserve(text.size() + text.size() / 8 + 512);
  page += "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  appendEscaped(page, title);
  page += "</title><style>\n";
  page += "@page{size:A4;margin:20mm}\n";
  page += "html,body{margin:0;background:#fff;color:#000}\n";
  page += "body{font-family:";
  page += fontFamily;
  page += ";font-size:";
  page += size;
  page += "pt;line-height:1.45}\n";
  page +=
      ".t{white-space:pre-wrap;overflow-wrap:anywhere;unicode-bidi:plaintext;text-align:start;"
      "tab-size:4}\n";
  page += "</style></head><body><div class=\"t\">";
  appendEscaped(page, normalizeLineEnds(text));
  page += "</div></body></html>";
  return page;
}

const std::map<std::string, std::string>& fontTable() {
  // Latin first, then East Asian (and, for Sans, Indic) families, then the
  // generic family, so that every script finds a glyph. On Linux the Noto
  // families and fontconfig's fallback for the generic name do that work.
  static const std::map<std::string, std::string> table = {
      {"Sans",
       "\"Segoe UI\", Arial, \"Noto Sans\", \"Microsoft YaHei UI\", \"Yu Gothic UI\", "
       "\"Malgun Gothic\", \"Nirmala UI\", sans-serif"},
      {"Serif",
       "\"Times New Roman\", \"Noto Serif\", \"SimSun\", \"Yu Mincho\", \"Batang\", serif"},
      {"Mono", "Consolas, \"Courier New\", \"Noto Sans Mono\", \"MS Gothic\", monospace"},
  };
  return table;
}

const std::string& fontFamilyOf(const std::string& key) {
  const auto& table = fontTable();
  auto it = table.find(key);
  return it != table.end() ? it->second : table.at("Sans");
}

}  // namespace pv
