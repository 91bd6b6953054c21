#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "app.h"
#include "routes.h"
#include "tool/catalogue.h"

namespace pv {
namespace {

// The case table shared with the page's reading of option fields: both read
// ui/catalogue.json, and neither may read a field its own way.
TEST(Catalogue, OptionFieldsReadAsTheSharedTableSays) {
  std::ifstream in(PAGEVANE_FIXTURES "/option-cases.tsv");
  ASSERT_TRUE(in) << "option-cases.tsv is missing";
  std::string line;
  bool header = true;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    std::string tool = line.substr(0, a), key = line.substr(a + 1, b - a - 1),
                field = line.substr(b + 1, c - b - 1), want = line.substr(c + 1);
    const ToolEntry* entry = findToolEntry(tool);
    ASSERT_NE(entry, nullptr) << tool;
    const OptionEntry* opt = nullptr;
    for (const auto& o : entry->options)
      if (o.key == key) opt = &o;
    ASSERT_NE(opt, nullptr) << tool << " " << key;
    auto got = readOption(*opt, field == "<absent>" ? nullptr : &field);
    EXPECT_EQ(got ? optionText(*got) : "refuse", want) << tool << " " << key << " \"" << field << '"';
    rows++;
  }
  EXPECT_GT(rows, 20);
}

// Every tool the server runs has its entry and route in the catalogue, and
// no two routes are the same.
TEST(Catalogue, EveryServerToolHasItsRoute) {
  std::set<std::string> routes;
  for (const Tool& t : serverTools(AppConfig{})) {
    const ToolEntry* entry = findToolEntry(t.id);
    ASSERT_NE(entry, nullptr) << t.id;
    EXPECT_FALSE(entry->route.empty()) << t.id;
    EXPECT_TRUE(routes.insert(entry->route).second) << entry->route;
  }
  for (const auto& entry : catalogue())
    if (!entry.route.empty()) EXPECT_TRUE(routes.count(entry.route)) << entry.id << " has a route but no tool";
}

TEST(Catalogue, DamagedTextIsAnError) {
  EXPECT_FALSE(parseCatalogue("{"));
  EXPECT_FALSE(parseCatalogue(R"({"tools":[{"id":"x","kind":"pdf","opts":[{"key":"k","type":"dial"}]}]})"));
}

}  // namespace
}  // namespace pv
