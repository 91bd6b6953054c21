// What the PDF builder needs to know about a JPEG or a PNG, read with libjpeg
// and libpng, so that the PDF side holds no image code of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace pv {

struct jpegFacts {
  uint32_t width = 0;   // as stored, before any orientation
  uint32_t height = 0;
  int components = 0;   // 1 grey, 3 colour, 4 CMYK/YCCK
  bool adobe = false;   // an Adobe APP14 marker: CMYK is stored inverted
  bool rgbNoTransform = false;  // three components that are RGB, not YCbCr
  int orientation = 1;  // EXIF orientation 1..8; 1 when absent or invalid
};

// Reads the JPEG's markers up to the first scan; no pixel is decoded.
Result<jpegFacts> readJpegFacts(std::FILE* f);

// The EXIF orientation (1..8) stored in an APP1 "Exif" payload, or 1.
int exifOrientation(const unsigned char* data, size_t n);

// A PNG as the PDF builder takes it. When `passthrough` is set, the PDF image
// is the file's IDAT data as it is (found at `idat`), with PNG predictors.
// Otherwise `color` and `alpha` hold zlib streams with PNG predictors of the
// decoded pixels (alpha empty when every pixel is opaque).
struct pngSource {
  uint32_t width = 0;
  uint32_t height = 0;
  int bits = 8;        // per component
  int colors = 3;      // components of `color`: 1 grey or palette index, 3 RGB
  bool indexed = false;
  std::string palette;            // RGB triples when indexed
  std::vector<uint32_t> colorKey;  // low/high per component from tRNS (passthrough only)
  bool passthrough = false;
  std::vector<std::pair<int64_t, uint32_t>> idat;  // file offset and length of each IDAT's data
  std::string color;
  std::string alpha;
};

// Reads the PNG's header; decodes the pixels only when the IDAT data can't be
// used as it is (interlaced, an alpha channel, a palette with transparency).
Result<pngSource> readPNGSource(const std::string& path);

}  // namespace pv
