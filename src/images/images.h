// Image intake for Images to PDF: the format and size from the header alone,
// then each image read into the pages it gives, as lean PDF image streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "images/lean.h"
#include "images/page_image.h"

namespace pv {

enum class ImageFormat { jpeg, png, gif, bmp, tiff, webp, heif, avif };

// The largest image accepted, in pixels (exactly this many is fine).
inline constexpr double kMaxImagePixels = 200'000'000;

// The resolution taken when a file states none, or one below kMinDpi or
// above kMaxDpi (no real scan or photo has those).
inline constexpr double kDefaultDpi = 96;
inline constexpr double kMinDpi = 36;
inline constexpr double kMaxDpi = 2400;

struct ImageHeader {
  ImageFormat format = ImageFormat::jpeg;
  int64_t width = 0;
  int64_t height = 0;
  // A multi-page TIFF's other pages: each is weighed against the pixel limit too.
  std::vector<std::pair<int64_t, int64_t>> morePages;
};

// The format told by the first bytes of a file; false when none matches.
bool sniffFormat(const unsigned char* head, size_t n, ImageFormat& out);

// Format, width and height from an open file, reading no more than the header
// with the format's own library. The error's text is the decoder's reason.
Result<ImageHeader> readImageHeader(std::FILE* f);

// The first frame (GIF, animated WebP), first page (TIFF) or primary picture
// (HEIC, AVIF) decoded in full. JPEG and PNG are not decoded here.
Result<RgbaImage> decodeImage(std::FILE* f, ImageFormat format);

// Sets a page's size in points from its picture's pixel size and the
// resolution its file states (kDefaultDpi where none or an implausible one).
void setPageSize(PageImage& page, double xdpi, double ydpi);

// Checks one staged image and reads it into its pages. Streams that are not
// byte ranges of the staged file are written next to it (its path plus a
// suffix), in the same work folder.
Result<PreparedImage> prepareImage(const std::string& path, const std::string& displayName);

// The remarks the result's note adds for these images, if any: pages beyond
// one per image, animations of which only the first frame was used, pictures
// stored again as JPEG.
std::vector<std::string> imageRemarks(const std::vector<PreparedImage>& images);

}  // namespace pv
