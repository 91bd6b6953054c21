// Page lists: the text typed into a "pages" field, parsed once and resolved
// against a document's page count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pv {

struct PageItem {
  enum Kind { range, even, odd } kind = range;
  bool remove = false;  // "!" or "n" in front
  // A range's ends: a page number, or (fromEnd) that many pages before the last.
  int64_t from = 1, thru = 1;
  bool fromEnd = false, thruEnd = false;
};

// The parsed list; empty means all pages.
struct PageSel {
  std::vector<PageItem> items;
  bool all() const { return items.empty(); }
  // The selected pages of a document with `count` pages, ascending, each once.
  std::vector<int> pages(int count) const;
  // The pages the list names past the end of a document with `count` pages,
  // as "3, 7-9" (empty when it names none).
  std::string beyond(int count) const;
};

// Ascending pages written as a list: "1-3, 7".
std::string pageListText(const std::vector<int>& pages);

// Parses a page list; any text that is not a list of known items is an error,
// and so is a range written backwards ("5-2"), told as such.
Result<PageSel> pageSelection(std::string_view text);

}  // namespace pv
