// Fax pictures in PDFs: the coded data wrapped in a one-strip TIFF in memory,
// so that libtiff's fax decoder reads it.
#include "pdf/fax.h"

#include "pdf/tiff_memory.h"

namespace pv {

namespace {

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

Result<std::vector<uint8_t>> decodeFax(const std::string& data, const FaxParams& p) {
  if (p.columns <= 0 || p.rows <= 0) return Error("fax picture without a size");
  // Header, the data, then one IFD of 9 entries (tags in rising order).
  TiffMemory m;
  std::string& t = m.bytes;
  t = "II*";
  t += '\0';
  uint32_t ifd = 8 + static_cast<uint32_t>(data.size());
  ifd += ifd & 1;
  put32(t, ifd);
  t += data;
  if (t.size() & 1) t += '\0';
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  bool g4 = p.k < 0;
  uint32_t options = g4 ? 0 : (p.k > 0 ? 1u : 0u) | (p.byteAlign ? 4u : 0u);
  // White is zero: libtiff's decoder then gives black as 1.
  Entry entries[] = {{256, 4, static_cast<uint32_t>(p.columns)},
                     {257, 4, static_cast<uint32_t>(p.rows)},
                     {258, 3, 1},
                     {259, 3, g4 ? 4u : 3u},
                     {262, 3, 0},
                     {273, 4, 8},
                     {278, 4, static_cast<uint32_t>(p.rows)},
                     {279, 4, static_cast<uint32_t>(data.size())},
                     {static_cast<uint16_t>(g4 ? 293 : 292), 4, options}};
  put16(t, static_cast<uint16_t>(std::size(entries)));
  for (const Entry& e : entries) {
    put16(t, e.tag);
    put16(t, e.type);
    put32(t, 1);
    if (e.type == 3) {
      put16(t, static_cast<uint16_t>(e.value));
      put16(t, 0);
    } else {
      put32(t, e.value);
    }
  }
  put32(t, 0);

  TIFF* tif = openTiffMemory(m, "fax", "rm");
  if (!tif) return Error(m.error.empty() ? "unreadable fax data" : m.error);
  size_t stride = (static_cast<size_t>(p.columns) + 7) / 8;
  std::vector<uint8_t> rows(stride * static_cast<size_t>(p.rows));
  tmsize_t got = TIFFReadEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
  TIFFClose(tif);
  if (got < 0 || !m.error.empty()) return Error(m.error.empty() ? "unreadable fax data" : m.error);
  // libtiff gave black as 1; the filter's samples are 0 for black unless BlackIs1.
  if (!p.blackIs1)
    for (auto& b : rows) b = static_cast<uint8_t>(~b);
  return rows;
}

}  // namespace pv
