// Making scanned pages searchable: the pictures a page draws, read where
// they are placed, and an invisible text layer over the words found. The
// page's own content and images stay byte for byte; the layer is a content
// stream of its own. The reading itself is the caller's (the OCR engine).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "pdf/intake.h"

namespace pv {

// A picture as it shows on its page (turned and mirrored as drawn), 8-bit
// grey, rows top down.
struct Picture {
  int width = 0, height = 0;
  int dpi = 0;  // as placed on the page
  std::vector<uint8_t> grey;
};

// A word read from a picture, with its box in the pixels of the picture as
// read (x right, y down; see PictureText::turn).
struct PictureWord {
  std::string text;  // UTF-8
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool lineEnd = false;
};

struct PictureText {
  std::vector<PictureWord> words;  // in reading order
  // Quarter turns clockwise the shown picture was given before it was read
  // (to stand its text upright); the word boxes are in the turned picture.
  int turn = 0;
};

// Reads a picture on worker `worker` (0 .. workers-1); each worker is only
// ever called from one thread at a time.
using PictureReader = std::function<Result<PictureText>(const Ctx&, int worker, const Picture&)>;

// A page as a viewer shows it (its crop box turned by its /Rotate), drawn
// elsewhere: read in place of the pictures the page draws.
struct Drawing {
  std::string name;  // as the user sent it, for messages
  // Decodes it; its error says what is wrong with it, naming it.
  std::function<Result<Picture>()> load;
};

struct SearchableOptions {
  int workers = 1;
  bool upright = false;  // pages turned so that their text reads upright
  double maxPixels = 200'000'000;
  std::map<int, Drawing> drawn;  // by page number (from 1); a page with text ignores its own
};

// What the pass did.
struct SearchableCount {
  int read = 0;       // pages given a text layer (or read and found empty)
  int hadText = 0;    // pages left alone: they have text already
  int noPicture = 0;  // pages without text or a picture to read
  int turned = 0;     // pages whose /Rotate was changed to stand upright
  bool signedDoc = false;  // it carried a signature, which no longer holds
  std::vector<std::string> remarks;  // pictures left unread, and why
};

// The pages (numbered from 1) without text that the file can't give all of
// to read: they draw something, but no picture that can be read, or a
// picture that can't be decoded. Their drawings read them (Drawing). What a
// page draws is found as searchablePDF finds it; no picture is decoded.
Result<std::vector<int>> pagesToDraw(const Ctx& ctx, const std::string& in, const std::string& password,
                                     PdfDoc doc);

// Reads the pages of `in` without text and writes `out` with a text layer on
// each. `progress(done, total)` counts pages read of pages to read. A damaged
// picture or one past the pixel limit fails the whole file.
Status searchablePDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                     PdfDoc doc, const SearchableOptions& options, const PictureReader& reader,
                     const std::function<void(int, int)>& progress, SearchableCount* count);

}  // namespace pv
