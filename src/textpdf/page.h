// Text to PDF, the part that never touches the browser: reading a text file's
// bytes as Unicode, the print page that lays it out on A4, and the font table.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pv {

struct DecodedText {
  std::string text;          // UTF-8, without a byte-order mark
  bool windows1252 = false;  // true when the bytes were not UTF-8 and were read as Windows-1252
};

// BOM (UTF-8, UTF-16 LE/BE), else strict UTF-8, else Windows-1252. Never fails.
DecodedText decodeText(std::string_view bytes);

// The self-contained HTML print page for one text. `fontFamily` is a font
// table value and goes in unescaped; `fontSize` is in points, already in 6..36.
std::string textHTML(std::string_view title, std::string_view text, std::string_view fontFamily,
                     double fontSize);

// Font key ("Sans", "Serif", "Mono") to its CSS font-family list.
const std::map<std::string, std::string>& fontTable();
// The family of a key; the "Sans" family for any key not in the table.
const std::string& fontFamilyOf(const std::string& key);

}  // namespace pv
