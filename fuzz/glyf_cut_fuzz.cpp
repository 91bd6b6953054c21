// TrueType cutting on mutated fonts: a font is refused or cut, and every cut
// is a zlib stream that decodes to exactly the length it reports.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "pdf/glyf_cut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view font(reinterpret_cast<const char*>(data), size);
  auto cutter = pv::GlyfCutter::make(font, size % 2 == 1);
  if (!cutter) return 0;
  // Glyphs picked from the data itself, some beyond the glyph count.
  std::set<uint32_t> glyphs;
  for (size_t i = 0; i + 1 < size && glyphs.size() < 64; i += 97)
    glyphs.insert((uint32_t{data[i]} << 8 | data[i + 1]) % (cutter->numGlyphs() + 8));
  size_t length = 0;
  std::string z = cutter->cut(glyphs, &length);
  if (z.empty()) return 0;
  std::string out(length + 1, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK ||
      n != length)
    std::abort();
  return 0;
}
