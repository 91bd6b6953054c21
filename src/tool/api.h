// A tool behind the API: its route turns the request's form into the tool's
// inputs and fields and hands them to the runner.
#pragma once

#include <chrono>
#include <string>

#include "files/upload.h"
#include "http/http.h"
#include "tool/progress.h"
#include "tool/tool.h"

namespace pv {

// A tool's request form read into its inputs, as its route reads it: the
// files staged in `up`'s work folder, the passwords (for PDF tools) and
// password options taken out of the fields. For routes that look at a
// tool's inputs without running it.
Status readToolForm(Call& c, const Tool& tool, Upload& up, ToolInputs& in);

// The route of a tool that runs on the server (its catalogue entry has one):
// each conversion gets `limit`, and saves into `defaultOutDir` unless the
// request names a usable folder. A request with a `progress` field reports
// its run on `board` under that id until it ends.
Route toolRoute(Tool tool, std::chrono::milliseconds limit, std::string defaultOutDir,
                std::shared_ptr<ProgressBoard> board);

}  // namespace pv
