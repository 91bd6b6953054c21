// The API's side of a tool: the multipart form streams into a work folder,
// the fields are read by the catalogue, and the runner does the rest. The
// conversion limit also ends when the client goes away.
#include "tool/api.h"

#include "files/output.h"
#include "files/upload.h"
#include "tool/runner.h"

namespace pv {

Route toolRoute(Tool tool, std::chrono::milliseconds limit, std::string defaultOutDir) {
  const ToolSpec* spec = findToolSpec(tool.id);
  if (!spec || spec->route.empty()) throw std::logic_error("no route in the catalogue for the tool " + tool.id);
  return Route{spec->route, [spec, tool = std::move(tool), limit, out = std::move(defaultOutDir)](Call& c) -> Result<Reply> {
                 Upload up;
                 if (auto st = saveUploads(c, up, tool.flush); !st) return st.error();
                 ToolInputs in{up.paths, up.names, up.workDir(), [&up] { return up.flushed(); }};
                 RunRequest rq;
                 rq.tool = &tool;
                 rq.spec = spec;
                 rq.field = [&up](const std::string& key) -> const std::string* {
                   auto it = up.fields.find(key);
                   return it == up.fields.end() || it->second.empty() ? nullptr : &it->second.front();
                 };
                 rq.outDir = [&] { return targetDir(up, out); };
                 rq.parent = requestCtx();
                 rq.limit = limit;
                 return runTool(rq, in);
               }};
}

}  // namespace pv
