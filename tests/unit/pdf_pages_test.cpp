/*
 * Checks how a page list is resolved to page numbers and how rotations add up. Each row of a
 * tab-separated fixture holds a list and the selections expected from it with five and with ten
 * pages. The rows are loaded first, then each list is parsed, resolved against both page counts
 * and written back as a short string to compare.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/text.h"
#include "pdf/pages.h"
#include "pdf/tools.h"

namespace pv {
namespace {

// The case table shared with the page's own reading of page lists, so that
// the two cannot drift apart.
struct Case {
  std::string list, five, ten;
};

std::vector<Case> cases() {
  std::ifstream in(PAGEVANE_FIXTURES "/page-lists.tsv");
  EXPECT_TRUE(in) << "page-lists.tsv is missing";
  std::vector<Case> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first line that is neither blank nor a comment holds the column titles.
    if (header) {
      header = false;
      continue;
    }
    size_t a = line.find('\t'), b = line.find('\t', a + 1);
    rows.push_back({tsvUnescape(line.substr(0, a)), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return rows;
}

// The table's form of a selection: "1-3,7", "none" or "error".
std::string selected(const std::string& list, int count) {
  auto s = pageSelection(list);
  if (!s) return "error";
  auto pages = s->pages(count);
  if (pages.empty()) return "none";
  std::string out;
  // Joins consecutive pages into runs: for 1, 2, 3, 7, j stops at index 2 and gives "1-3", then i
  // = 3 adds ",7".
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) j++;
    if (!out.empty()) out += ',';
    out += std::to_string(pages[i]);
    if (j > i) out += '-' + std::to_string(pages[j]);
    i = j + 1;
  }
  return out;
}

TEST(PageSelection, SharedCaseTable) {
  auto rows = cases();
  // An empty or cut table would otherwise pass with nothing compared.
  EXPECT_GT(rows.size(), 30u);
  for (const auto& r : rows) {
    EXPECT_EQ(selected(r.list, 5), r.five) << '"' << r.list << '"';
    EXPECT_EQ(selected(r.list, 10), r.ten) << '"' << r.list << '"';
  }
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
