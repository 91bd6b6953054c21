// The runner: one way through a tool for every caller. The API's handlers
// and the command line only turn their request into inputs and fields.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/context.h"
#include "http/http.h"
#include "tool/tool.h"

namespace pv {

// How long one conversion may take.
inline constexpr std::chrono::milliseconds kConversionLimit{900 * 1000};

struct RunRequest {
  const Tool* tool = nullptr;
  const ToolEntry* entry = nullptr;
  // A field's first value as the caller received it, or null when absent.
  std::function<const std::string*(const std::string&)> field;
  // The folder results are saved into, asked for once the run has made them.
  std::function<std::string()> outDir;
  Ctx parent;                 // ends when the caller goes away
  std::chrono::milliseconds limit{0};  // the conversion limit
  Progress progress;
  // Told once the options were read and the tool accepted the request, just
  // before the run starts: a failure before it is a refused request.
  std::function<void()> accepted;
};

// Reads the options, runs the tool under the limit and saves everything it
// made together (or nothing): the reply of a conversion.
Result<result> runTool(const RunRequest& rq, ToolInputs& in);

}  // namespace pv
