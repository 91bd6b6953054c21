// Images to PDF: every image is checked (and converted when needed) before
// the conversion time limit starts; then one PDF, saved under the first
// image's name.
#include "images/images_tool.h"

#include <optional>

#include "files/upload.h"
#include "images/image_pages.h"
#include "images/images.h"
#include "ocr/engine.h"
#include "ocr/ocr_tool.h"
#include "pdf/check.h"
#include "platform/files.h"

namespace pv {

namespace {

struct ImagesOptions {
  std::vector<PreparedImage> images;  // each input read into its pages
  std::optional<ImageLayout> layout;  // none: each page the size of its image
  std::string languages;              // made searchable with these; empty: not
};

Result<ImagesOptions> readImages(const OptionValues& v, ToolInputs& in) {
  ImagesOptions o;
  o.images.reserve(in.paths.size());
  for (size_t i = 0; i < in.paths.size(); i++) {
    auto p = prepareImage(in.paths[i], in.names[i]);
    if (!p) return p.error();
    o.images.push_back(std::move(*p));
  }
  // Only the exact names choose a page size; anything else ("fit") is fit.
  const std::string& size = v.text("pageSize");
  if (size == "A4" || size == "Letter") {
    auto l = parseImportDescription("form:" + size + ", pos:c, sc:0.92 rel");
    if (!l) return l.error();
    o.layout = *l;
  }
  if (v.flag("ocr")) {
    auto langs = ocr::checkLanguages(v.text("languages"));
    if (!langs) return langs.error();
    o.languages = *langs;
  }
  return o;
}

Result<Made> runImages(const Ctx& ctx, const ImagesOptions& o, ToolInputs& in, const Progress& progress) {
  std::string work = joinPath(in.workDir, "images.pdf");
  if (auto st = imagesToPDF(ctx, o.images, work, o.layout); !st)
    return Error::wrap("couldn't convert images: " + st.error().text(), st.error());
  size_t n = o.images.size();
  Made m;
  if (!o.languages.empty()) {
    std::string read = joinPath(in.workDir, "searchable.pdf");
    SearchableCount count;
    if (auto st = makeSearchable(ctx, work, read, o.languages, progress, &count); !st)
      return Error::wrap("couldn't make the text searchable: " + st.error().text(), st.error());
    work = read;
    m.remarks.push_back(fmt::format("{} page{} read", count.read, count.read == 1 ? "" : "s"));
  }
  m.files.push_back({work, baseName(in.names[0]) + (n == 1 ? ".pdf" : fmt::format(" + {} more.pdf", n - 1))});
  m.note = fmt::format("{} image(s) → 1 PDF", n);
  for (auto& r : imageRemarks(o.images)) m.remarks.push_back(std::move(r));
  return m;
}

}  // namespace

const Tool& imagesToPDFTool() {
  static const Tool t = makeTool<ImagesOptions>("img2pdf", pdfPassesCheck, Flush::now, readImages, runImages);
  return t;
}

}  // namespace pv
