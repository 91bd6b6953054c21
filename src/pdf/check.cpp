// The publisher's PDF check: lenient open and at least one page, no time limit.
#include "pdf/check.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace pv {

bool pdfPassesCheck(const std::string& path) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(path.c_str());
    return !QPDFPageDocumentHelper(q).getAllPages().empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace pv
