// Tables for the message helpers: size text and "%q" quoting.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "core/error.h"
#include "core/text.h"

namespace pv {

// The table the page's fmtSize is held to as well.
TEST(Human, SharedTable) {
  // PAGEVANE_FIXTURES must be a string literal, since it is joined to the file name at compile
  // time.
  std::ifstream in(PAGEVANE_FIXTURES "/size-cases.tsv");
  ASSERT_TRUE(in) << "size-cases.tsv is missing";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    // Skips blank lines, # comments and the header row that starts with "bytes".
    if (line.empty() || line[0] == '#' || line.rfind("bytes\t", 0) == 0) continue;
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // The part before the first tab is the size in bytes; all that follows it is the expected
    // text.
    EXPECT_EQ(human(std::stoll(line.substr(0, tab))), line.substr(tab + 1)) << line;
    rows++;
  }
  // Without this, a table with no data rows would pass without checking anything.
  EXPECT_GT(rows, 0);
  // Past what a file can hold, the arithmetic still does not overflow.
  EXPECT_EQ(human(INT64_MAX), "8589934592.0 GB");
}

TEST(Quote, Table) {
  // The input is a std::string rather than a char pointer so that the case with a NUL keeps all 5
  // of its bytes.
  struct Case { std::string in; std::string want; };
  const Case cases[] = {
      {"plain.pdf", R"("plain.pdf")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"bad\xff" "byte", R"("bad\xffbyte")"},
      {"Отчёт 報告.pdf", "\"Отчёт 報告.pdf\""},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

// The limit is attached to the innermost error and must be found through two wraps, as a value and
// not by reading the message. An error made from plain text has none.
TEST(ErrorChain, SizeLimitFoundThroughWraps) {
  Error inner = Error::sizeLimit(1073741824);
  Error outer = Error::wrap("couldn't read \"a.pdf\": " + inner.text(), inner);
  Error outest = Error::wrap("job: " + outer.text(), outer);
  ASSERT_TRUE(outest.sizeLimitInChain().has_value());
  EXPECT_EQ(*outest.sizeLimitInChain(), 1073741824);
  EXPECT_FALSE(Error("plain").sizeLimitInChain().has_value());
}

// Both slash and backslash end the search for a dot, so "dir.old\\file" has no extension. A name
// that is all extension, such as ".pdf", counts as one, and letter case is kept.
TEST(ExtOf, Table) {
  EXPECT_EQ(extOf("a.tar.gz"), ".gz");
  EXPECT_EQ(extOf("dir.old\\file"), "");
  EXPECT_EQ(extOf("dir.old/file"), "");
  EXPECT_EQ(extOf(".pdf"), ".pdf");
  EXPECT_EQ(extOf("notes"), "");
  EXPECT_EQ(extOf("Scan.JPG"), ".JPG");
}

}  // namespace pv
