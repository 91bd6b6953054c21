// The two shell-service routes: "/api/open" shows a folder or a saved file in
// the file manager, "/api/choose-folder" runs the folder picker.
#pragma once

#include "http/http.h"

namespace pv {

// With no path asked for, "/api/open" shows `defaultOutDir`.
Result<Reply> handleOpen(const std::string& defaultOutDir, Call& c);
Result<Reply> handleChooseFolder(Call& c);

}  // namespace pv
