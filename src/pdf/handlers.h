// The API handlers of the PDF tools: merge, split, compress and rotate.
#pragma once

#include "http/http.h"

namespace pv {

void handleMerge(Call& c);
void handleSplit(Call& c);
void handleCompress(Call& c);
void handleRotate(Call& c);

}  // namespace pv
