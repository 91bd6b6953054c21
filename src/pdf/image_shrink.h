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

// The quality photographic images are stored at.
inline constexpr int kJpegQuality = 75;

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
