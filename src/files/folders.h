// The two shell-service routes: "/api/open" shows a folder or a saved file in
// the file manager, "/api/choose-folder" runs the folder picker.
#pragma once

#include "http/http.h"

namespace pv {

void handleOpen(Call& c);
void handleChooseFolder(Call& c);

}  // namespace pv
