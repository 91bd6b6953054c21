// JPEG and PNG images as the pages of a new PDF, one image per page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace pv {

// Where an image goes on a page of fixed size: centred, scaled (up or down,
// keeping its proportions) to `scale` of the page's width or height.
struct imageLayout {
  double pageWidth = 0;   // points
  double pageHeight = 0;
  double scale = 1;       // relative to the page
};

// Reads an import description such as "form:A4, pos:c, sc:0.92 rel". Page
// sizes: A3, A4, A5, Letter, Legal (case-sensitive); position: c (centred);
// scale: a number in (0, 1] followed by "rel".
Result<imageLayout> parseImportDescription(std::string_view text);

// Writes a PDF at `out` with one page per image, in order. Without a layout
// every page has the image's size in pixels taken as points. A JPEG goes in
// as its own bytes; a JPEG with an EXIF orientation appears upright.
Status imagesToPDF(const Ctx& ctx, const std::vector<std::string>& paths, const std::string& out,
                   const std::optional<imageLayout>& layout);

}  // namespace pv
