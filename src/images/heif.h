// HEIC/HEIF and AVIF photos through libheif (decoding only).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/error.h"
#include "images/lean.h"

namespace pv {

// The primary picture's size as shown (after its rotation), from the boxes
// alone; no pixel is decoded.
struct HeifHeader {
  int64_t width = 0;
  int64_t height = 0;
  bool sequence = false;  // the brands say it is an image sequence (an animation)
};
Result<HeifHeader> readHEIFHeader(std::FILE* f);

// The primary picture decoded with the file's rotation and mirroring
// applied, with its ICC profile and stated resolution. A file without such
// boxes may state an EXIF orientation instead, left in `orientation`.
struct HeifPicture {
  RgbaImage pixels;
  std::string icc;
  double xdpi = 0;  // from its EXIF, 0 when not stated
  double ydpi = 0;
  int orientation = 1;  // still to apply (EXIF numbering): see decodeHEIF
};
Result<HeifPicture> decodeHEIF(std::FILE* f);

}  // namespace pv
