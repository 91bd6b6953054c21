// Extract and split: chosen pages into one PDF, or every page into parts.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "pdf/intake.h"
#include "pdf/pages.h"

namespace pv {

// The selected pages into a new PDF. When the list selects no existing page,
// nothing is written, the tool fails and `noneOf` (if given) receives the
// document's page count; it is left alone otherwise. `pageCount` (if given)
// receives the document's page count in every case.
Status extractPages(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                    const PageSel& sel, PdfDoc doc = nullptr, int* noneOf = nullptr, int* pageCount = nullptr);

// Files of `span` pages each in `folder`, named "<stem>_<from>.pdf" or
// "<stem>_<from>-<thru>.pdf" after the input's name.
// Each part is put through the publisher's PDF check as soon as it is written
// (on the thread that made it); those that pass are added to `checked`.
Status splitPDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& folder,
                int64_t span, PdfDoc doc = nullptr, std::set<std::string>* checked = nullptr);

}  // namespace pv
