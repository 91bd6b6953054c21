// Text helpers shared by messages and names: quoting, sizes, UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pv {

// The "%q" form of a message: double quotes; backslash escapes for quotes,
// backslashes, control and unprintable characters and invalid UTF-8 bytes;
// printable non-ASCII stays as it is.
std::string quote(std::string_view s);

// Size text for messages, read the same way in the page: "794 B", "12 KB",
// "1.3 MB", "5.0 GB"; halves round up, a size that rounds to 1024 of a unit
// is read in the next.
std::string human(int64_t n);

// Decodes one UTF-8 sequence at s[i]; returns the code point and sets len, or
// returns -1 with len 1 for a byte that does not start a valid sequence.
int32_t decodeUtf8(std::string_view s, size_t i, size_t& len);
void appendUtf8(std::string& out, uint32_t cp);

std::string toLower(std::string_view s);  // ASCII only
bool iequals(std::string_view a, std::string_view b);  // ASCII only

// The extension of a name: from its last dot on, when no '\' or '/' follows.
std::string extOf(std::string_view name);

// Every byte but ASCII letters, digits and those in `keep` as "%XX" (upper-case hex).
std::string percentEncode(std::string_view s, std::string_view keep);

// Text made fit for a file name on every OS: control characters and
// <>:"/\|?* become '_', bytes that are not UTF-8 become U+FFFD.
std::string fileNameChars(std::string_view s);

// An extension (from extOf) made safe as part of a file name on every OS:
// fileNameChars, cut to kMaxExt bytes on a character's boundary, trailing
// dots and spaces gone; empty when nothing is left after the dot.
inline constexpr size_t kMaxExt = 16;
std::string cleanExt(std::string_view ext);

// A field of a tab-separated line: backslash, tab, line feed and carriage
// return written as \\, \t, \n and \r, so that any text fits in one field.
std::string tsvEscape(std::string_view s);
std::string tsvUnescape(std::string_view s);

}  // namespace pv
