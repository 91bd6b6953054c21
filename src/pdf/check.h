// The PDF check that every result passes before it is saved.
#pragma once

#include <string>

namespace pv {

// True when the PDF library reads the file in its lenient mode and finds at
// least one page. The library's own error text is never shown to the user.
bool pdfPassesCheck(const std::string& path);

}  // namespace pv
