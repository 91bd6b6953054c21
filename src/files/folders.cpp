// The shell-service handlers: the query rules (first value, `select` exactly
// "1", no path meaning the default output folder) over the platform's services.
#include "files/folders.h"

#include "files/output.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace pv {

Result<Reply> handleOpen(const std::string& defaultOutDir, Call& c) {
  std::string path = queryValue(c, "path");
  if (path.empty()) {
    path = defaultOutDir;
    (void)makeDirs(path);  // start-up may have failed to make it; a save makes it too
  }
  bool select = queryValue(c, "select") == "1";
  if (auto st = platform::openPath(path, select); !st) return st.error();
  return JsonObject{{"ok", true}};
}

Result<Reply> handleChooseFolder(Call&) {
  // No time limit: the user takes as long as they like. The picker closes when
  // the page goes away.
  auto dir = platform::chooseFolder(requestCtx());
  if (!dir) return dir.error();
  return JsonObject{{"dir", *dir}};
}

}  // namespace pv
