// The PDF tools as the runner sees them: Merge, Organise, Split, Compress, Rotate,
// Unlock and Protect, each its options, its run and the names of its results.
// Every input opens with the password given for it; a result keeps the
// protection of the file it came from (a merge: of the first protected file),
// but for Unlock and Protect, which remove it or put on a new one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pdf/intake.h"
#include "tool/tool.h"

namespace pv {

const Tool& mergeTool();
const Tool& organiseTool();
const Tool& splitTool();
const Tool& compressTool();
const Tool& rotateTool();
const Tool& unlockTool();
const Tool& protectTool();

// Every input through intake, then `work` on each in turn. A request with one
// file gets a head start: its work runs on a reading of its own while the
// file is validated, the two sharing the machine's cores. Its outcome stands
// when the file passed as it is; otherwise the work is stopped, what it wrote
// is thrown away by `discard`, and intake takes its usual course. The intake
// notes of repaired files are returned.
using PDFWork = std::function<Status(const Ctx&, size_t i, PdfDoc doc)>;
Result<std::vector<std::string>> eachPDF(const Ctx& ctx, const ToolInputs& in, const PDFWork& work,
                                         const std::function<void()>& discard, const Progress& progress);

}  // namespace pv
