// Make Searchable as a tool, the reading routes the page uses (the
// installed languages, the text of one rendered page), and the pass the
// other tools run over a PDF they made.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "http/http.h"
#include "pdf/searchable.h"
#include "tool/tool.h"

namespace pv {

const Tool& ocrTool();

// GET /api/ocr/languages and POST /api/ocr/text; reading stops at `limit`.
std::vector<Route> ocrRoutes(std::chrono::milliseconds limit);

// `in` (a PDF without a password) read with `languages` (already checked)
// and written to `out` with a text layer over its scanned pages.
Status makeSearchable(const Ctx& ctx, const std::string& in, const std::string& out, const std::string& languages,
                      const Progress& progress, SearchableCount* count = nullptr);

// "3 pages read · 1 page already had text", as the result card says it.
std::string readNote(const SearchableCount& count, std::vector<std::string>& remarks);

}  // namespace pv
