// Images to PDF: every image is checked (and converted when needed) before
// the conversion time limit starts; then one PDF, published under the first
// image's name.
#include "images/handlers.h"

#include <optional>

#include "core/files.h"
#include "files/output.h"
#include "files/upload.h"
#include "http/conversion.h"
#include "images/image_pages.h"
#include "images/images.h"
#include "pdf/check.h"

namespace pv {

void handleImagesToPDF(Call& c) {
  Upload up;
  if (auto st = saveUploads(c, up); !st) return jsonErr(c, st.error());

  std::vector<std::string> images;
  images.reserve(up.paths.size());
  for (size_t i = 0; i < up.paths.size(); i++) {
    auto p = prepareImage(up.paths[i], up.names[i]);
    if (!p) return jsonErr(c, p.error());
    images.push_back(*p);
  }

  // Only the exact names choose a page size; anything else ("fit") is fit.
  std::optional<imageLayout> layout;
  std::string size = up.field("pageSize");
  if (size == "A4" || size == "Letter") {
    auto l = parseImportDescription("form:" + size + ", pos:c, sc:0.92 rel");
    if (!l) return jsonErr(c, l.error());
    layout = *l;
  }

  ConvCtx cc(c);
  std::string work = joinPath(up.workDir(), "images.pdf");
  if (auto st = imagesToPDF(cc.ctx(), images, work, layout); !st)
    return jsonErr(c, Error::wrap("couldn't convert images: " + st.error().text(), st.error()));

  std::string dir = targetDir(up);
  size_t n = images.size();
  std::string name = baseName(up.names[0]) + (n == 1 ? ".pdf" : fmt::format(" + {} more.pdf", n - 1));
  auto dest = uniquePath(dir, name);
  if (!dest) return jsonErr(c, dest.error());
  publisher pub(pdfPassesCheck);
  if (auto st = pub.add(work, *dest); !st) return jsonErr(c, st.error());
  if (auto st = pub.commit(); !st) return jsonErr(c, st.error());
  jsonOut(c, result{pub.files, dir, fmt::format("{} image(s) → 1 PDF", n)});
}

}  // namespace pv
