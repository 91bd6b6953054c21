// The publisher's PDF check: lenient open and at least one page, no time limit.
#include "pdf/check.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/qpdf_io.h"

namespace pv {

bool pdfPassesCheck(const std::string& path, const std::string& password) {
  try {
    auto doc = pdfio::openDoc(path, nullptr, password);
    return !QPDFPageDocumentHelper(*doc).getAllPages().empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace pv
