// The reading engine: Tesseract with the languages installed in any of the
// language folders, one engine per worker, each on one thread.
#pragma once

#include <memory>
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

// Engines for `workers` threads, started on first use.
class Readers {
 public:
  Readers(std::string languages, bool upright, int workers);
  ~Readers();
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  int workers() const;
  // Reads a picture on engine `worker`; stops mid-page when ctx ends.
  Result<PictureText> read(const Ctx& ctx, int worker, const Picture& picture);

 private:
  struct Engine;
  std::string languages_;
  bool upright_;
  std::vector<std::unique_ptr<Engine>> engines_;
};

// The text of one picture (a PNG or JPEG file's bytes), line by line in
// reading order, each line ending in "\n".
Result<std::string> readPictureText(const Ctx& ctx, const std::string& bytes, const std::string& languages,
                                    double maxPixels);

}  // namespace pv::ocr
