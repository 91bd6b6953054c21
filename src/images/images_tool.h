// Images to PDF as a tool: the images, in order, as one PDF.
#pragma once

#include "tool/tool.h"

namespace pv {

const Tool& imagesToPDFTool();

}  // namespace pv
