// Rotate: chosen pages turned by multiples of 90 degrees.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "pdf/intake.h"
#include "pdf/pages.h"

namespace pv {

// The selected pages turned by `angle` degrees (a multiple of 90) on top of
// their present rotation. A list that selects no existing page fails as
// extractPages does, and `pageCount` is filled as there.
Status rotatePDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                 int64_t angle, const PageSel& sel, PdfDoc doc = nullptr, int* noneOf = nullptr,
                 int* pageCount = nullptr);

// The rotation after turning a page at `old` degrees by `angle`, in 0..359.
int rotationAfter(int64_t old, int64_t angle);

}  // namespace pv
