// The shell-service handlers: the query rules (first value, `select` exactly
// "1", no path meaning the default output folder) over the platform's services.
#include "files/folders.h"

#include "core/files.h"
#include "files/output.h"
#include "platform/shell.h"

namespace pv {

void handleOpen(Call& c) {
  std::string path = queryValue(c, "path");
  if (path.empty()) {
    path = defaultOutputFolder();
    (void)makeDirs(path);  // start-up may have failed to make it; a save makes it too
  }
  bool select = queryValue(c, "select") == "1";
  if (auto st = platform::openPath(path, select); !st) return jsonErr(c, st.error());
  jsonOut(c, JsonObject{{"ok", true}});
}

void handleChooseFolder(Call& c) {
  // No time limit: the user takes as long as they like. The picker closes when
  // the page goes away.
  auto dir = platform::chooseFolder(requestCtx());
  if (!dir) return jsonErr(c, dir.error());
  jsonOut(c, JsonObject{{"dir", *dir}});
}

}  // namespace pv
