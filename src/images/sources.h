// JPEG and PNG as the PDF builder takes them, read with libjpeg and libpng,
// so that the PDF side holds no image code of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/error.h"
#include "images/page_image.h"

namespace pv {

// What an EXIF payload (TIFF-structured, after "Exif\0\0") says.
struct ExifFacts {
  int orientation = 1;  // 1..8; 1 when absent or invalid
  double xdpi = 0;      // 0 when not stated
  double ydpi = 0;
};
ExifFacts readExif(const unsigned char* data, size_t n);

struct JpegFacts {
  uint32_t width = 0;   // as stored, before any orientation
  uint32_t height = 0;
  int components = 0;   // 1 grey, 3 colour, 4 CMYK/YCCK
  bool adobe = false;   // an Adobe APP14 marker: CMYK is stored inverted
  bool rgbNoTransform = false;  // three components that are RGB, not YCbCr
  int orientation = 1;  // EXIF orientation 1..8; 1 when absent or invalid
  double xdpi = 0;      // the stated resolution (JFIF, else EXIF); 0 when none
  double ydpi = 0;
  std::string icc;      // the embedded ICC profile, if any
};

// Reads the JPEG's markers up to the first scan; no pixel is decoded.
Result<JpegFacts> readJpegFacts(std::FILE* f);

// Decodes the whole JPEG at an eighth of its size (every coefficient is still
// read) and fails when its data ends before the picture does. Lesser damage
// the decoder can step over passes.
Status checkJpegData(std::FILE* f);

// A PNG's one page. Its IDAT data goes into the PDF as it is whenever PDF's
// PNG predictors can describe it and no leaner form is at hand; otherwise the
// streams are written into files next to `base`. The whole image is decoded
// once in any case, so that a damaged or cut PNG is refused here.
struct PngPage {
  PageImage page;       // width and height are still the pixel size
  double xdpi = 0;      // from pHYs; 0 when not stated
  double ydpi = 0;
  bool animated = false;  // an APNG: only its default image is used
};
Result<PngPage> readPNGPage(const std::string& path, const std::string& base);

}  // namespace pv
