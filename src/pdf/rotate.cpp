// Rotate: the selected pages turned in place, the file otherwise as it was.
#include "pdf/rotate.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/qpdf_io.h"

namespace pv {

using QOH = QPDFObjectHandle;

int rotationAfter(int64_t old, int64_t angle) {
  int64_t r = (old % 360 + angle % 360) % 360;
  if (r < 0) r += 360;
  return static_cast<int>(r);
}

Status rotatePDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                 int64_t angle, const PageSel& sel, PdfDoc doc, int* noneOf, int* pageCount) {
  return pdfio::guarded(ctx, [&] {
    if (!doc) {
      doc = pdfio::openDoc(in, ctx, password);
    }
    QPDF& q = *doc;
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    if (pageCount) *pageCount = static_cast<int>(pages.size());
    auto chosen = sel.pages(static_cast<int>(pages.size()));
    if (chosen.empty() && !sel.all()) pdfio::noPageSelected(static_cast<int>(pages.size()), noneOf);
    for (int p : chosen) {
      pdfio::checkCtx(ctx);
      QOH page = pages[p - 1].getObjectHandle();
      QOH old = pages[p - 1].getAttribute("/Rotate", false);
      int64_t was = old.isInteger() ? old.getIntValue() : old.isReal() ? static_cast<int64_t>(old.getNumericValue()) : 0;
      page.replaceKey("/Rotate", QOH::newInteger(rotationAfter(was, angle)));
    }
    // The file keeps its own layout (object streams where it had them): a
    // rotation is no reason to repack every object, which would take most
    // of the time.
    pdfio::write(q, out, pdfio::Write::preserved, ctx);
  });
}

}  // namespace pv
