// Compress: a lossless rewrite, optionally with images resampled.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "pdf/image_shrink.h"
#include "pdf/intake.h"

namespace pv {

// A lossless rewrite that shares identical streams and fonts, trims page
// resources to what the pages use, recompresses Flate data at the highest
// level and packs objects into object streams. With `images` and a limit
// there, images drawn above it are resampled too (pdf/image_shrink.h).
Status optimizePDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                   PdfDoc doc = nullptr, ImageOptions* images = nullptr);

}  // namespace pv
