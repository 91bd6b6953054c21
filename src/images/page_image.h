// What the PDF builder is given for each page of Images to PDF: image
// streams as bytes lying in files, with the dictionary facts they need. The
// image readers fill it in; the builder only copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pv {

// The bytes of one stream: ranges of a file, in order; the whole file when
// there are no ranges.
struct FileBytes {
  std::string path;
  std::vector<std::pair<int64_t, uint32_t>> ranges;
};

enum class StreamFilter { flate, dct, ccitt };

// One image XObject.
struct PdfImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int bits = 8;             // per component
  int components = 3;       // of the device (or ICC) space: 1, 3 or 4
  std::string palette;      // RGB triples: an /Indexed space over DeviceRGB (or the ICC space)
  std::string icc;          // an ICC profile of `components` components
  bool invertCMYK = false;  // an Adobe JPEG's inverted CMYK
  bool rgbNoTransform = false;  // a JPEG's three components are RGB, not YCbCr
  StreamFilter filter = StreamFilter::flate;
  bool predictors = false;  // Flate data with PNG predictors (/Predictor 15)
  // CCITT: K (-1 for Group 4, 0 for Group 3 one-dimensional, > 0 mixed),
  // whether 1 bits are black, whether each row starts on a byte.
  int ccittK = -1;
  bool blackIs1 = false;
  bool byteAlign = false;
  std::vector<uint32_t> colorKey;  // low/high per component: pixels shown as transparent
  FileBytes data;
};

// One page: its image, an optional soft mask (DeviceGray, same size), and
// the physical size of the picture as shown.
struct PageImage {
  PdfImage image;
  std::optional<PdfImage> mask;
  double width = 0;   // points, after orientation
  double height = 0;
  int orientation = 1;  // EXIF numbering: how the stored picture is turned to be upright
};

// Everything one uploaded image gives the document.
struct PreparedImage {
  std::string name;  // the display name, for the result's remarks
  std::vector<PageImage> pages;
  bool firstFrameOnly = false;  // an animation of which only the first frame is used
  bool reencoded = false;       // lossy pixels stored again as JPEG
};

}  // namespace pv
