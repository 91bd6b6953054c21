// Every tool's way from inputs to saved results: options by the catalogue,
// the tool's own checks, its run under the conversion limit, then the
// publisher, which saves all of it or, on any failure, none.
#include "tool/runner.h"

#include "core/text.h"
#include "files/output.h"

namespace pv {

Result<result> runTool(const RunRequest& rq, ToolInputs& in) {
  auto values = readOptions(*rq.entry, rq.field);
  if (!values) return values.error();
  auto run = rq.tool->plan(*values, in);
  if (!run) return run.error();
  if (rq.accepted) rq.accepted();

  auto limited = Context::withTimeout(rq.parent ? rq.parent : Context::background(), rq.limit);
  struct Release {
    std::shared_ptr<Context> c;
    ~Release() { c->cancel(); }
  } release{limited};
  Progress progress = rq.progress ? rq.progress : [](int, int) {};
  auto made = (*run)(limited, progress);
  if (!made) return made.error();
  if (auto st = in.flushed(); !st) return st.error();

  std::string outDir = rq.outDir();
  publisher pub(rq.tool->pdfCheck);
  std::vector<std::string> folders;
  for (const auto& name : made->folders) {
    auto sub = uniquePath(outDir, name);
    if (!sub) return sub.error();
    if (auto st = pub.mkdir(*sub); !st) return st.error();
    folders.push_back(*sub);
  }
  for (const auto& f : made->files) {
    const std::string& folder = f.folder < 0 ? outDir : folders.at(f.folder);
    auto dest = uniquePath(folder, f.name);
    if (!dest) return dest.error();
    static const std::string none;
    if (auto st = pub.add(f.staged, *dest, f.checked, f.opensWith ? f.opensWith->text() : none); !st)
      return st.error();
  }
  if (auto st = pub.commit(); !st) return st.error();
  // Once committed, a sub-folder is under the name it finally got.
  std::string dir = made->replyFolder < 0 ? outDir : pub.dirs.at(made->replyFolder);
  return result{pub.files, dir, withRemarks(made->note, made->remarks), made->sizes};
}

}  // namespace pv
