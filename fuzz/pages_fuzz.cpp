// Page lists: any text parses or fails cleanly, and a parsed list resolves to
// ascending, distinct, in-range pages without allocating per claimed page.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdf/pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sel = pv::pageSelection(text);
  if (!sel) return 0;
  for (int count : {1, 5, 10, 300}) {
    auto pages = sel->pages(count);
    for (size_t i = 0; i < pages.size(); i++) {
      if (pages[i] < 1 || pages[i] > count) std::abort();
      if (i && pages[i] <= pages[i - 1]) std::abort();
    }
  }
  return 0;
}
