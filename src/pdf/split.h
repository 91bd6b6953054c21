// Extract and split: chosen pages into one PDF, or every page into parts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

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

// A part of a split whose parts are cut by what the document holds.
struct SplitPart {
  std::string path;
  int from = 0, thru = 0;  // its pages, from 1
  std::string title;       // the bookmark it starts at; empty for the pages before the first
  int64_t bytes = 0;
  bool checked = false;    // passed the publisher's PDF check where it was made
};

// One part per bookmark of `level` (1: the top ones), from its page to the
// page before the next; the pages before the first bookmark are a part of
// their own. Bookmarks on one page make one part, titled after the first;
// bookmarks that lead nowhere in the document are passed over. None at that
// level: nothing is written and `noMarks` is set.
Status splitAtBookmarks(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& folder,
                        int64_t level, PdfDoc doc, std::vector<SplitPart>& parts, bool* noMarks);

// Parts of consecutive pages, each at most `maxBytes` on disk, never cut
// inside a page: a page that alone is larger is a part of its own.
Status splitBySize(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& folder,
                   int64_t maxBytes, PdfDoc doc, std::vector<SplitPart>& parts);

}  // namespace pv
