// The reading engine: Tesseract with the languages installed in any of the
// language folders, one engine per worker, each on one thread.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "pdf/searchable.h"

namespace pv::ocr {

struct Language {
  std::string code;  // as Tesseract names it: "eng", "chi_sim"
  std::string name;  // "English"; the code where we know no name
};

// The languages found in the language folders, English first, then by name.
// The orientation model is no language and is not listed.
std::vector<Language> installedLanguages();
// Whether the orientation model is installed ("Turn pages upright").
bool orientationInstalled();

// A languages field ("eng", "eng+deu"; empty reads as "eng") checked against
// what is installed; the error names a missing one and where to add it.
Result<std::string> checkLanguages(const std::string& field);

// How many pages are read at once: one per core, within bounds.
int readingWorkers();

// Reads pictures in `languages` from any number of threads. The engines are
// the whole program's: at most readingWorkers() pictures are read at once,
// however many requests read, and an engine that has loaded its languages is
// kept for the next picture.
class Readers {
 public:
  Readers(std::string languages, bool upright);

  // Waits for a free engine; stops waiting, or reading mid-page, when ctx ends.
  Result<PictureText> read(const Ctx& ctx, const Picture& picture) const;

 private:
  std::string languages_;
  bool upright_;
};

// A PNG or JPEG file's bytes (or its first bytes: the header is enough)
// checked without decoding: an error naming it as `what` ("the picture to
// read") when it is another kind of file, damaged, or past `maxPixels`.
Status checkPictureHeader(const std::string& bytes, const std::string& what, double maxPixels);

// A PNG or JPEG file's bytes decoded into grey, after checkPictureHeader.
Result<Picture> decodeGrey(const std::string& bytes, const std::string& what, double maxPixels);

// The text of one picture (a PNG or JPEG file's bytes), line by line in
// reading order, each line ending in "\n".
Result<std::string> readPictureText(const Ctx& ctx, const std::string& bytes, const std::string& languages,
                                    double maxPixels);

}  // namespace pv::ocr
