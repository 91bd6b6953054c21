// Decoding of text files and the print page built from them.
#include <gtest/gtest.h>

#include "textpdf/page.h"

namespace pv {

using namespace std::string_literals;

// The order of decisions shows in the cases: a byte order mark picks the encoding, bytes that are
// valid UTF-8 stay as they are, and anything else is read whole as Windows-1252. Invalid UTF-16
// gives U+FFFD instead and doesn't set the Western flag.
TEST(DecodeText, Table) {
  struct Case { std::string in; std::string text; bool western; };
  // The s suffix keeps NUL bytes that a plain literal would cut off. Literals are split where a
  // letter after a hex escape would be read as part of it, as in "\xBF" "caf". In the pair case,
  // the bytes 3D D8 00 DE are the units D83D and DE00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  const Case cases[] = {
      {"", "", false},
      {"\xEF\xBB\xBF", "", false},
      {"plain ASCII\r\n", "plain ASCII\r\n", false},
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9", false},
      {"\xEF\xBB\xBF" "caf\xE9", "caf\xC3\xA9", true},  // the mark is dropped, the rest is Western
      {"\xFF\xFE" "A\0B"s, "A", false},                  // odd last byte ignored
      {"\xFF\xFE\0\0"s, "\0"s, false},                   // FF FE 00 00 is UTF-16 LE, not UTF-32
      {"\xFE\xFF\xD8\x00"s, "\xEF\xBF\xBD", false},      // lone high surrogate
      {"\xFF\xFE\x00\xDC" "A\0"s, "\xEF\xBF\xBD" "A", false},        // lone low surrogate
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", false},      // pair: U+1F600
      {"\xFE\xFF\x05\xD0\x00\x20\x4E\x16"s, "\xD7\x90 \xE4\xB8\x96", false},
      {"\xFF", "\xC3\xBF", true},
      {"\xE9", "\xC3\xA9", true},
      {"\x81", "\xEF\xBF\xBD", true},
      {"\x80\x8D\x8F\x90\x9D\x9F", "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC5\xB8", true},
      {"\xC0\xAF", "\xC3\x80\xC2\xAF", true},              // overlong slash
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", true},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\xC3\xB4\xEF\xBF\xBD\xE2\x82\xAC\xE2\x82\xAC", true},  // above U+10FFFF
      {"ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A", true},      // truncated at the end
      {"\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", false},
  };
  for (const auto& c : cases) {
    auto d = decodeText(c.in);
    // Failures print the input through PrintToString, because many cases hold bytes that are not
    // readable text.
    EXPECT_EQ(d.text, c.text) << testing::PrintToString(c.in);
    EXPECT_EQ(d.windows1252, c.western) << testing::PrintToString(c.in);
  }
}

// The text block of a page: what lies between the div's tags.
static std::string block(const std::string& page) {
  // 15 is the length of the opening tag, so b is the first character of the text.
  auto b = page.find("<div class=\"t\">") + 15;
  // The search runs from the end for the closing tag. A "</div>" in the text can't be mistaken for
  // it as long as the text is escaped, which the cases below check.
  return page.substr(b, page.rfind("</div>") - b);
}

// Pins the page byte for byte, so any change to the markup or the style must be made here too.
// Title and text are both escaped, while the font family goes into the style as given.
TEST(TextHTML, WholePage) {
  EXPECT_EQ(textHTML("Notes \"Q1\"", "a<b> & 'c'", "Consolas, monospace", 11),
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Notes &#34;Q1&#34;</title>"
            "<style>\n"
            "@page{size:A4;margin:20mm}\n"
            "html,body{margin:0;background:#fff;color:#000}\n"
            "body{font-family:Consolas, monospace;font-size:11.0pt;line-height:1.45}\n"
            ".t{white-space:pre-wrap;overflow-wrap:anywhere;unicode-bidi:plaintext;text-align:start;"
            "tab-size:4}\n"
            "</style></head><body><div class=\"t\">a&lt;b&gt; &amp; &#39;c&#39;</div></body></html>");
}

// CRLF counts as one line break and a lone CR as another, so "a\r\r\nb" gives two. Text that
// already looks escaped is escaped again, so that the page shows it as typed.
TEST(TextHTML, TextBlock) {
  struct Case { std::string text; std::string want; };
  const Case cases[] = {
      {"", ""},
      {"one\r\ntwo\rthree\nfour", "one\ntwo\nthree\nfour"},
      {"a\r\r\nb", "a\n\nb"},
      {"\r", "\n"},
      {"</div><script>x</script>", "&lt;/div&gt;&lt;script&gt;x&lt;/script&gt;"},
      {"&amp; \"q\"", "&amp;amp; &#34;q&#34;"},
      {"tab\there\x01\xC2\xA0\xD7\xA9", "tab\there\x01\xC2\xA0\xD7\xA9"},  // nothing else changes
  };
  for (const auto& c : cases)
    EXPECT_EQ(block(textHTML("t", c.text, "serif", 11)), c.want) << testing::PrintToString(c.text);
}

// 12.25 and 12.75 are exact in binary and so are true ties: they go to the even digit, 12.2 and
// 12.8. 9.96 rounds up across the whole number and keeps its decimal as 10.0.
TEST(TextHTML, FontSizeOneDecimalTiesToEven) {
  struct Case { double size; const char* want; };
  const Case cases[] = {
      {11, "11.0pt"}, {36, "36.0pt"}, {6, "6.0pt"},    {12.5, "12.5pt"},
      {12.25, "12.2pt"}, {12.75, "12.8pt"}, {12.35, "12.3pt"},  // 12.35 is a hair below in binary
      {9.96, "10.0pt"},
  };
  for (const auto& c : cases) {
    std::string page = textHTML("t", "x", "serif", c.size);
    // The leading and closing semicolons make the match cover the entire value, so "6.0pt" can't
    // be found inside "36.0pt".
    EXPECT_NE(page.find(std::string(";font-size:") + c.want + ";"), std::string::npos) << c.size;
  }
}

TEST(FontTable, KeysAndDefault) {
  EXPECT_EQ(fontTable().size(), 3u);
  EXPECT_EQ(fontFamilyOf("Serif"), "\"Times New Roman\", \"Noto Serif\", \"SimSun\", \"Yu Mincho\", \"Batang\", serif");
  EXPECT_EQ(fontFamilyOf("Mono"), "Consolas, \"Courier New\", \"Noto Sans Mono\", \"MS Gothic\", monospace");
  const std::string& sans = fontFamilyOf("Sans");
  EXPECT_EQ(sans,
            "\"Segoe UI\", Arial, \"Noto Sans\", \"Microsoft YaHei UI\", \"Yu Gothic UI\", "
            "\"Malgun Gothic\", \"Nirmala UI\", sans-serif");
  // Keys are matched with their case: "sans" and "MONO" are unknown, like the empty key, and fall
  // back to the Sans family.
  for (const char* key : {"sans", "", "Comic", "MONO"}) EXPECT_EQ(fontFamilyOf(key), sans) << key;
}

}  // namespace pv
