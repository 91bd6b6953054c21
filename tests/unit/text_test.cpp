// Tables for the message helpers: size text and "%q" quoting.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/text.h"

namespace pv {

TEST(Human, Table) {
  struct Case { int64_t n; const char* want; };
  const Case cases[] = {
      {0, "0 B"},          {1023, "1023 B"},          {1024, "1 KB"},
      {1536, "2 KB"},      {2560, "2 KB"},            {1048575, "1024 KB"},
      {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"},
      {-5, "-5 B"},        {268435456, "256.0 MB"},   {3 * 1048576 / 2 + 52429, "1.6 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human(c.n), c.want) << c.n;
}

TEST(Quote, Table) {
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

TEST(ErrorChain, SizeLimitFoundThroughWraps) {
  Error inner = Error::sizeLimit(1073741824);
  Error outer = Error::wrap("couldn't read \"a.pdf\": " + inner.text(), inner);
  Error outest = Error::wrap("job: " + outer.text(), outer);
  ASSERT_TRUE(outest.sizeLimitInChain().has_value());
  EXPECT_EQ(*outest.sizeLimitInChain(), 1073741824);
  EXPECT_FALSE(Error("plain").sizeLimitInChain().has_value());
}

TEST(ExtOf, Table) {
  EXPECT_EQ(extOf("a.tar.gz"), ".gz");
  EXPECT_EQ(extOf("dir.old\\file"), "");
  EXPECT_EQ(extOf("dir.old/file"), "");
  EXPECT_EQ(extOf(".pdf"), ".pdf");
  EXPECT_EQ(extOf("notes"), "");
  EXPECT_EQ(extOf("Scan.JPG"), ".JPG");
}

}  // namespace pv
