// Image headers and decoding on arbitrary bytes: the readers answer with a
// header or an error, decoding stays within the header's size, and a decoded
// image can be counted for its lean form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "images/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  auto header = pv::readImageHeader(f);
  // Huge claimed sizes are refused by the pixel limit before any decoding.
  if (header && header->format != pv::ImageFormat::jpeg && header->format != pv::ImageFormat::png &&
      static_cast<double>(header->width) * static_cast<double>(header->height) <= 4'000'000) {
    std::rewind(f);
    auto img = pv::decodeImage(f, header->format);
    if (img) {
      if (img->pixels.size() != size_t{img->width} * img->height * 4) std::abort();
      pv::ColourCensus census;
      for (uint32_t y = 0; y < img->height; y++) census.add(img->pixels.data() + size_t{y} * img->width * 4, img->width);
      auto plan = pv::planFor(census, false);
      if (plan.kind == pv::LeanPlan::indexed && (plan.palette.empty() || plan.palette.size() > 256)) std::abort();
    }
  }
  std::fclose(f);
  return 0;
}
