#include <gtest/gtest.h>

#include "pdf/pages.h"
#include "pdf/tools.h"

namespace pv {
namespace {

std::vector<int> sel(const char* text, int count) {
  auto s = pageSelection(text);
  EXPECT_TRUE(s.ok()) << text;
  return s ? s->pages(count) : std::vector<int>{};
}

using P = std::vector<int>;

TEST(PageSelection, EveryFormOnFiveAndTenPages) {
  struct Row {
    const char* text;
    P five, ten;
  } rows[] = {
      {"3", {3}, {3}},
      {"2-4", {2, 3, 4}, {2, 3, 4}},
      {"4-", {4, 5}, {4, 5, 6, 7, 8, 9, 10}},
      {"-2", {1, 2}, {1, 2}},
      {"3-l", {3, 4, 5}, {3, 4, 5, 6, 7, 8, 9, 10}},
      {"2-l-1", {2, 3, 4}, {2, 3, 4, 5, 6, 7, 8, 9}},
      {"-l", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"-l-3", {1, 2}, {1, 2, 3, 4, 5, 6, 7}},
      {"l", {5}, {10}},
      {"l-1", {4}, {9}},
      {"l-1-", {4, 5}, {9, 10}},
      {"even", {2, 4}, {2, 4, 6, 8, 10}},
      {"odd", {1, 3, 5}, {1, 3, 5, 7, 9}},
      {"1-10,!5", {1, 2, 3, 4}, {1, 2, 3, 4, 6, 7, 8, 9, 10}},
      {"1-10,n2-3", {1, 4, 5}, {1, 4, 5, 6, 7, 8, 9, 10}},
      {"!2,even", {4}, {4, 6, 8, 10}},
      {"even,!4", {2}, {2, 6, 8, 10}},
      {"7,1-2", {1, 2}, {1, 2, 7}},  // document order, beyond the end ignored
      {"1 - 3, 5", {1, 2, 3, 5}, {1, 2, 3, 5}},
      {" 2 ,\t4\n", {2, 4}, {2, 4}},
      {"9", {}, {9}},
      {"4-2", {}, {}},
      {"0", {}, {}},
      {"0-2", {1, 2}, {1, 2}},
      {"l-7", {}, {3}},
      {"99999999999999999999999", {}, {}},
      {"3,3,2-3", {2, 3}, {2, 3}},
      {"", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"\u00a01\u3000", {1}, {1}},  // Unicode white space
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sel(r.text, 5), r.five) << r.text;
    EXPECT_EQ(sel(r.text, 10), r.ten) << r.text;
  }
}

TEST(PageSelection, RejectsWhatIsNotAList) {
  for (const char* bad : {"1-3;5", "1..3", "1,,3", "1-3,", ",1", "abc", "!even", "nodd", "l-", "1-2-3", "--1",
                          "+1", "1.5", "x1", "l-l", "!"})
    EXPECT_FALSE(pageSelection(bad).ok()) << bad;
}

TEST(Rotation, NormalisesToFullCircle) {
  EXPECT_EQ(rotationAfter(270, 180), 90);
  EXPECT_EQ(rotationAfter(0, -90), 270);
  EXPECT_EQ(rotationAfter(90, 450), 180);
  EXPECT_EQ(rotationAfter(-90, 0), 270);
  EXPECT_EQ(rotationAfter(720, 270), 270);
}

}  // namespace
}  // namespace pv
