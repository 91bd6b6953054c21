// Image intake for Images to PDF: the format and size from the header alone,
// and a PNG copy of every image that the PDF builder does not take as it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace pv {

enum class imageFormat { jpeg, png, gif, bmp, tiff, webp };

// The largest image accepted, in pixels (exactly this many is fine).
inline constexpr double kMaxImagePixels = 200'000'000;

struct imageHeader {
  imageFormat format = imageFormat::jpeg;
  int64_t width = 0;
  int64_t height = 0;
};

// The format told by the first bytes of a file; false when none of the six matches.
bool sniffFormat(const unsigned char* head, size_t n, imageFormat& out);

// Format, width and height from an open file, reading no more than the header
// with the format's own library. The error's text is the decoder's reason.
Result<imageHeader> readImageHeader(std::FILE* f);

// 8-bit red, green, blue, alpha per pixel, not premultiplied, rows top down.
struct rgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The first frame (GIF, animated WebP) or first image (TIFF) decoded in full.
// JPEG and PNG are not decoded here: they go to the PDF as they are.
Result<rgbaImage> decodeImage(std::FILE* f, imageFormat format);

// Encodes the image as an 8-bit RGBA PNG at libpng's default compression,
// handing the bytes to sink piece by piece. The error's text is the encoder's.
Status encodePNG(const rgbaImage& img, const std::function<Status(const char*, size_t)>& sink);

// Checks one staged image and returns the path to build the PDF from: the
// staged file for JPEG and PNG, else its ".converted.png" copy.
Result<std::string> prepareImage(const std::string& path, const std::string& displayName);

}  // namespace pv
