// Merge: every page of the inputs into one PDF, one bookmark per input.
#pragma once

#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "pdf/intake.h"

namespace pv {

// All pages of the inputs in order into one new PDF, with one top-level
// bookmark per input holding that input's own bookmarks. Inputs are added
// one at a time, so that they can join while later ones are still being
// validated.
class PDFMerger {
 public:
  explicit PDFMerger(const Ctx& ctx);
  // The documents are released on a background thread.
  ~PDFMerger();
  // Appends every page of the input, under a bookmark titled `title`. After a failure, further inputs are
  // ignored and finish reports the failure.
  void add(const std::string& path, const std::string& password, const std::string& title,
           PdfDoc doc = nullptr) noexcept;
  Status finish(const std::string& out);
  // The merged file keeps the protection of the first protected input: its
  // index in the order of add, -1 while none was protected; `others` counts
  // the protected inputs after it.
  int protectedLike(int* others = nullptr) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pv
