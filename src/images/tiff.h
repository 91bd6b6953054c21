// TIFF through libtiff: every page (directory) of a file, in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "images/lean.h"
#include "images/page_image.h"

namespace pv {

// The pixel size of each page, from the directories alone; fails when a
// directory can't be read (a cut or damaged file).
struct TiffPageSize {
  int64_t width = 0;
  int64_t height = 0;
};
Result<std::vector<TiffPageSize>> readTIFFPageSizes(std::FILE* f);

// One page of a TIFF and its stated resolution (0 when none).
struct TiffPage {
  PageImage page;  // width and height are still the pixel size
  double xdpi = 0;
  double ydpi = 0;
  bool lossy = false;  // JPEG-compressed pixels, stored again as JPEG
};

// Every page. A bilevel Group 3 or Group 4 page of one strip passes into the
// PDF as its own coded bytes; the other pages are decoded and written lean
// into files next to `base`. A page whose data is missing or damaged fails
// the whole file, naming the page.
Result<std::vector<TiffPage>> readTIFFPages(const std::string& path, const std::string& base);

// The first page decoded in full (straight alpha).
Result<RgbaImage> decodeTIFF(std::FILE* f);

}  // namespace pv
