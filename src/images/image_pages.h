// Prepared images as the pages of a new PDF, one picture per page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "images/page_image.h"

namespace pv {

// Where an image goes on a page of fixed size: centred, scaled (up or down,
// keeping its proportions) to `scale` of the page's width or height.
struct ImageLayout {
  double pageWidth = 0;   // points
  double pageHeight = 0;
  double scale = 1;       // relative to the page
};

// Reads an import description such as "form:A4, pos:c, sc:0.92 rel". Page
// sizes: A3, A4, A5, Letter, Legal (case-sensitive); position: c (centred);
// scale: a number in (0, 1] followed by "rel".
Result<ImageLayout> parseImportDescription(std::string_view text);

// Writes a PDF at `out` with the images' pages, in order. Without a layout
// every page has its picture's physical size; with one, the picture is laid
// on the page at its physical proportions. Streams are copied from their
// files while the document is written; a picture with an orientation
// appears upright.
Status imagesToPDF(const Ctx& ctx, const std::vector<PreparedImage>& images, const std::string& out,
                   const std::optional<ImageLayout>& layout);

}  // namespace pv
