// Image downsampling for Compress: images drawn at more pixels per inch than
// the chosen limit are resampled to it and stored again, photographic ones as
// JPEG, the rest losslessly. Internal to src/pdf.
#pragma once

#include <optional>
#include <string_view>

#include "core/context.h"

class QPDF;

namespace pv {

// What the "images" field asks for: 0 keeps every image as it is, otherwise
// the most pixels per inch an image keeps at the size it is drawn. Empty or
// nullopt when the value is not one of those offered.
std::optional<int> imageLimit(std::string_view field);

// The quality photographic images are stored at (libjpeg's scale, with its
// standard tables, 4:2:0 chroma and optimised Huffman codes): the level
// common PDF writers use for "ebook" output. Images are resampled by area
// average, which smooths as much as the level loses, so the pages look as
// sharp as theirs at fewer bytes.
inline constexpr int kJpegQuality = 62;

struct ImageOptions {
  int ppi = 0;      // 0: keep all images
  int changed = 0;  // out: images stored anew
};

namespace pdfimg {

// Resamples and re-encodes the images of `q` that its pages draw above
// `ppi` (and 16-bit ones, and JPEGs that a new encoding makes at least a
// tenth smaller). An image keeps its stream unless the new one is smaller.
// Gives the number of images changed.
int shrinkImages(QPDF& q, int ppi, const Ctx& ctx);

}  // namespace pdfimg

}  // namespace pv
