// The publisher's PDF check: lenient open and at least one page, no time limit.
#include "pdf/check.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/qpdf_io.h"

namespace pv {

bool pdfPassesCheck(const std::string& path) {
  try {
    QPDF q;
    pdfio::open(q, path, nullptr);
    return !QPDFPageDocumentHelper(q).getAllPages().empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace pv
