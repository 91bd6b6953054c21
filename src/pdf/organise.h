// Organise: a new PDF made from a page program over one or more inputs, the
// pages in the program's order, turned, repeated, left out or blank. What
// comes with the pages follows them (pdf/page_copy.h); the alternating merge
// of a one-sided scan is a program too.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "pdf/intake.h"

namespace pv {

// One page of the result: page `page` (from 1) of input `file` (from 0),
// turned clockwise by `turn` degrees on top of its own rotation; or, with
// `file` -1, a blank page of width × height points.
struct PageStep {
  int file = -1;
  int64_t page = 0;
  int turn = 0;
  double width = 0, height = 0;
  bool blank() const { return file < 0; }
};

// The program as the form carries it: a JSON array of {"file", "page",
// "turn"} and {"blank": [width, height]} items. Refused with a message that
// names the item at fault: not an array, empty, an upload that is not there
// (`files` were sent), a page below 1, a turn other than 0, 90, 180 or 270,
// a blank size outside what a PDF page can be.
Result<std::vector<PageStep>> readPageProgram(const std::string& text, size_t files);

// The program for a one-sided scan: fronts and backs taken in turn, the
// backs from the last when `backsReversed`. Counts that differ by more than
// one page are refused.
Result<std::vector<PageStep>> alternateProgram(int fronts, int backs, bool backsReversed,
                                               const std::string& frontName, const std::string& backName);

// One input of the program.
struct ProgramInput {
  std::string path;
  const std::string* password = nullptr;  // the request's, never copied; null for none
  std::string title;  // the bookmark its bookmarks go under, when several inputs give pages
  std::string name;   // as the user knows it, for messages
  PdfDoc doc;         // the validated document, or null
};

struct Organised {
  int pages = 0;
  int protectedLike = -1;   // the input whose protection the result keeps, or -1
  int protectedOthers = 0;  // protected inputs after it
  bool refused = false;     // the program asked for a page that is not there
};

// The program's pages into `out`. A page past an input's end is refused as
// the user's mistake before anything is written (`made->refused` says so). Bookmarks, links, named
// destinations, page labels and form fields follow their pages; those whose
// pages were left out go. When several inputs give pages, the bookmarks of
// each but the first sit under a bookmark titled after it, as in a merge;
// with `titled`, the first's too.
Status organisePDF(const Ctx& ctx, std::vector<ProgramInput>& inputs, const std::vector<PageStep>& program,
                   const std::string& out, bool titled, Organised* made = nullptr);

// The page counts of the inputs, opening those without a document.
Result<std::vector<int>> pageCounts(const Ctx& ctx, std::vector<ProgramInput>& inputs);

}  // namespace pv
