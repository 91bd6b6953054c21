// Decoded pixels into the leanest PDF image that keeps them: grey, bilevel
// and few-colour pictures are stored as such, photos from lossy sources as
// JPEG, transparency as a soft mask of the fewest bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "images/page_image.h"

namespace pv {

// 8-bit red, green, blue, alpha per pixel, not premultiplied, rows top down.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Rows deflated for a PDF Flate stream. With `predict`, each row gets the PNG
// predictor that suits it best (the least sum of absolute differences, as
// libpng chooses) and the stream is read with /Predictor 15.
class FlateRows {
 public:
  FlateRows(size_t rowBytes, size_t pixelBytes, bool predict, int level = 6);
  ~FlateRows();
  FlateRows(const FlateRows&) = delete;
  FlateRows& operator=(const FlateRows&) = delete;
  void row(const uint8_t* r);
  std::string finish();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// What the visible pixels of a picture are, counted row by row.
class ColourCensus {
 public:
  void add(const uint8_t* rgba, uint32_t pixels);
  bool anyAlpha() const { return anyAlpha_; }
  bool binaryAlpha() const { return binaryAlpha_; }
  bool grey() const { return grey_; }
  // The distinct colours of the visible pixels, packed 0xRRGGBB, while there
  // are at most 256 of them; empty past that.
  const std::vector<uint32_t>& colours() const { return colours_; }
  bool manyColours() const { return many_; }
  const bool* greyLevels() const { return levels_; }

 private:
  bool anyAlpha_ = false, binaryAlpha_ = true, grey_ = true, many_ = false;
  bool levels_[256] = {};
  std::vector<uint32_t> colours_;
  std::vector<uint32_t> table_ = std::vector<uint32_t>(1024, 0xFFFFFFFF);
  uint32_t last_ = 0xFFFFFFFF;
};

// How a picture is stored, chosen from its census.
struct LeanPlan {
  enum Kind { grey, indexed, rgb } kind = rgb;
  int bits = 8;                  // per sample of the colour image
  std::vector<uint32_t> palette;  // indexed: 0xRRGGBB
  enum Alpha { none, binary, full } alpha = none;
  bool jpeg = false;  // the colour goes out as JPEG (lossy sources)
};

// The lossless plan for what the census saw; `lossy` makes the colour a JPEG
// (grey or colour) whatever it holds.
LeanPlan planFor(const ColourCensus& census, bool lossy);

// The quality of the JPEGs made of lossy sources.
inline constexpr int kJpegQuality = 92;

// Takes the pixels row by row (8-bit RGBA) and writes the streams the plan
// asks for into files next to `base` (base + ".c" for the colour, ".m" for
// the mask, ".g" for a Group 4 copy of a bilevel picture).
class LeanWriter {
 public:
  LeanWriter(const LeanPlan& plan, uint32_t width, uint32_t height, std::string base);
  ~LeanWriter();
  LeanWriter(const LeanWriter&) = delete;
  LeanWriter& operator=(const LeanWriter&) = delete;
  Status row(const uint8_t* rgba);
  // The page's image and mask; `icc` is kept when it fits the colour (an RGB
  // profile for colour and palettes, a grey one for grey).
  Result<PageImage> finish(const std::string& icc);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// Both passes over a picture held in memory.
Result<PageImage> leanPage(const RgbaImage& img, bool lossy, const std::string& base, const std::string& icc);

// The colour space an ICC profile describes: 1 (grey), 3 (RGB), 4 (CMYK),
// or 0 when the profile is not one a PDF can use for an image.
int iccComponents(const std::string& icc);

// Writes bytes into a new file (whole or not at all).
Status writeWholeFile(const std::string& path, const std::string& bytes);

}  // namespace pv
