// The PDF check that every result passes before it is saved.
#pragma once

#include <string>

namespace pv {

// True when the PDF library reads the file in its lenient mode (with the
// password, for a file that needs one) and finds at least one page. The
// library's own error text is never shown to the user.
bool pdfPassesCheck(const std::string& path, const std::string& password = {});

}  // namespace pv
