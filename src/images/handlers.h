// The Images to PDF route.
#pragma once

#include "http/http.h"

namespace pv {

// "/api/images-to-pdf": the uploaded images, in order, as one PDF.
void handleImagesToPDF(Call& c);

}  // namespace pv
