// The PDF tools as plain work on paths: merge (merge.cpp), extract and split
// (split.cpp), optimise (optimize.cpp) and rotate (rotate.cpp), the first
// three on the shared page copying (page_copy.h). They know nothing of HTTP;
// every step runs under the given context.
// Each takes the input's validated document where there is one (it is then
// the tool's, and changed by it) and otherwise opens the path with the
// password given for it. What they make keeps the input's protection (its
// passwords and permissions), but for unlockPDF and protectPDF, which exist
// to change it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "pdf/image_shrink.h"
#include "pdf/intake.h"
#include "pdf/pages.h"
#include "pdf/qpdf_io.h"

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

// A lossless rewrite that shares identical streams and fonts, trims page
// resources to what the pages use, recompresses Flate data at the highest
// level and packs objects into object streams. With `images` and a limit
// there, images drawn above it are resampled too (pdf/image_shrink.h).
Status optimizePDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                   PdfDoc doc = nullptr, ImageOptions* images = nullptr);

// The selected pages turned by `angle` degrees (a multiple of 90) on top of
// their present rotation. A list that selects no existing page fails as
// extractPages does, and `pageCount` is filled as there.
Status rotatePDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                 int64_t angle, const PageSel& sel, PdfDoc doc = nullptr, int* noneOf = nullptr,
                 int* pageCount = nullptr);

// The rotation after turning a page at `old` degrees by `angle`, in 0..359.
int rotationAfter(int64_t old, int64_t angle);

// A copy with no password and no restrictions (those of signed documents
// too). `wasProtected` (if given) tells whether there was anything to remove.
Status unlockPDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                 PdfDoc doc = nullptr, bool* wasProtected = nullptr);

// What protectPDF puts on a file.
struct NewProtection {
  const std::string* user = nullptr;   // opens the file
  const std::string* owner = nullptr;  // lifts the restrictions
  pdfio::Permissions allow;
};
// A copy encrypted with AES-256 (revision 6) under new passwords and
// permissions, whatever protected it before. It is read back with the user
// password before it counts as made: it must open, hold the pages and carry
// the permissions asked for.
Status protectPDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                  const NewProtection& protection, PdfDoc doc = nullptr);

// Whether a file is encrypted (it may still open without a password).
Result<bool> isEncrypted(const Ctx& ctx, const std::string& path, const std::string& password);

}  // namespace pv
