// Text decoding and the print page: any bytes decode to valid UTF-8 without a
// byte-order mark, and the page never lets the text out of its element.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "textpdf/page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pv::DecodedText d = pv::decodeText(bytes);
  for (size_t i = 0; i < d.text.size();) {
    size_t len;
    if (pv::decodeUtf8(d.text, i, len) < 0) std::abort();
    i += len;
  }
  if (d.text.rfind("\xEF\xBB\xBF", 0) == 0 && bytes.rfind("\xEF\xBB\xBF\xEF\xBB\xBF", 0) != 0 &&
      bytes.rfind("\xEF\xBB\xBF", 0) == 0)
    std::abort();
  // Escaping keeps the text out of the markup: the page has exactly as many
  // '<' as the page of an empty text.
  auto angles = [](const std::string& h) { return std::count(h.begin(), h.end(), '<'); };
  static const auto empty = angles(pv::textHTML("", "", pv::fontFamilyOf("Sans"), 11));
  if (angles(pv::textHTML(d.text, d.text, pv::fontFamilyOf("Sans"), 11)) != empty) std::abort();
  return 0;
}
