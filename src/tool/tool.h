// A tool is its typed options, a run over its inputs, and the names of what
// it made. What every tool shares is the runner's (runner.h): reading the
// options by the catalogue, the conversion limit, saving the results
// together, the note and the reply. Tools know nothing of HTTP, so the
// command line calls the same tools as the API.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/secret.h"
#include "files/output.h"
#include "files/upload.h"
#include "tool/catalogue.h"

namespace pv {

// The files a run works on: staged copies in a work folder of the run's own,
// which the tool may change or replace.
struct ToolInputs {
  std::vector<std::string> paths;
  std::vector<std::string> names;  // as the user knows them, same order
  // The password that opens each file, same order; empty where none was
  // given (a file may open without one). Never shown, logged or saved.
  std::vector<Secret> passwords;
  // The tool's options of the password type, by key: kept out of the option
  // values, which are ordinary text.
  std::map<std::string, Secret> secrets;
  std::string workDir;
  // Files of the tool's other file fields (Tool::fileFields), by field.
  std::map<std::string, std::vector<StagedFile>> attached;
  // Makes the staged inputs durable; the runner calls it before it saves the
  // first result, so that a crash cannot leave results of lost inputs.
  std::function<Status()> flushed = [] { return Status(); };

  // The password given for file i, or empty text.
  const std::string& password(size_t i) const;
  // A password option's value, or empty text.
  const std::string& secret(const std::string& key) const;
};

// What a run made, still in the work folder, and the names it is saved under.
struct Made {
  struct File {
    std::string staged;
    std::string name;      // wanted name; made unique in its folder
    int folder = -1;       // index into folders, or -1 for the output folder
    bool checked = false;  // already passed the PDF check where it was made
    // The password that opens it, for the PDF check (a result keeps the
    // protection of the file it was made from); null for none.
    const Secret* opensWith = nullptr;
  };
  std::vector<std::string> folders;  // wanted names of sub-folders of the output folder
  std::vector<File> files;
  std::string note;                  // the tool's summary
  std::vector<std::string> remarks;  // follow the summary after " · ", joined by "; "
  std::vector<std::array<int64_t, 2>> sizes;  // per saved file, before and after (Compress)
  int replyFolder = -1;  // the reply's "dir": a sub-folder, or -1 for the output folder
};

// A run's steps as it goes: `done` of `total`.
using Progress = std::function<void(int done, int total)>;

// A run, bound to its options: called under the conversion limit.
using BoundRun = std::function<Result<Made>(const Ctx&, const Progress&)>;

struct Tool {
  std::string id;             // its entry in the catalogue
  ResultCheck pdfCheck;       // what every PDF result passes before it is saved
  // When the API flushes the staged uploads: at once, or while the tool reads
  // them (the runner makes sure of them before the first save).
  Flush flush = Flush::now;
  // Form fields besides "files" whose parts are files the run reads (staged
  // in the work folder, never kept in memory).
  std::vector<std::string> fileFields;
  // Reads the typed options and checks what can be checked before the
  // conversion limit starts (a request refused here examined no input).
  std::function<Result<BoundRun>(const OptionValues&, ToolInputs&)> plan;
};

// A tool from its options type: `read(values, inputs)` makes the options (and
// may refuse the request), `run(ctx, options, inputs, progress)` does the work.
template <class Options, class Read, class Run>
Tool makeTool(std::string id, ResultCheck pdfCheck, Flush flush, Read read, Run run) {
  static_assert(std::is_invocable_r_v<Result<Options>, Read, const OptionValues&, ToolInputs&>);
  static_assert(std::is_invocable_r_v<Result<Made>, Run, const Ctx&, const Options&, ToolInputs&, const Progress&>);
  Tool t{std::move(id), pdfCheck, flush, {}, nullptr};
  t.plan = [read, run](const OptionValues& values, ToolInputs& in) -> Result<BoundRun> {
    auto opts = read(values, in);
    if (!opts) return opts.error();
    auto held = std::make_shared<Options>(std::move(*opts));
    ToolInputs* inputs = &in;
    return BoundRun([held, inputs, run](const Ctx& ctx, const Progress& progress) {
      return run(ctx, *held, *inputs, progress);
    });
  };
  return t;
}

// "summary · remark; remark"
std::string withRemarks(std::string note, const std::vector<std::string>& remarks);

}  // namespace pv
