// Which handler answers which API path. Each tool module's face declares its
// handlers; this table is the one place that names them all.
#include "server/routes.h"

#include "server/mux.h"
#include "server/shell.h"
#include "textpdf/handlers.h"

namespace pv {

std::vector<Route> apiRoutes() {
  return {
      {"/api/info", handleInfo},
      {"/api/text-to-pdf", handleTextToPDF},
      {"/api/open", handleOpen},
      {"/api/choose-folder", handleChooseFolder},
  };
}

}  // namespace pv
