// Embedded TrueType fonts cut down to the glyphs a document's pages show.
// Used on split parts, which otherwise each carry whole fonts of the book
// they came from. Internal to src/pdf.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

#include "core/context.h"

namespace pv {

struct SubsetReport {
  int subset = 0;            // font programs replaced by a subset
  int whole = 0;             // candidate font programs left as they were
  uint64_t bytesBefore = 0;  // decoded sizes of the replaced programs
  uint64_t bytesAfter = 0;
};

// Decoded font programs kept between documents cut from one source, so that
// a program every part shares is decoded once. Holds at most 128 MB.
class FontProgramCache {
 public:
  FontProgramCache();
  ~FontProgramCache();
  // The stream `copy` in the document about to be cut is an unchanged copy
  // of `original` in the source: its program is then found without reading
  // it. Holds until forgetCopies().
  void noteCopy(QPDFObjGen copy, QPDFObjGen original);
  // The decoded content of the page `page` of the document about to be cut
  // (its streams joined), so that it is not decoded again. Holds until
  // forgetCopies().
  void noteContent(QPDFObjGen page, std::string content);
  void forgetCopies();

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Replaces each embedded TrueType program (simple fonts, and CID fonts with
// an Identity encoding) by a subset holding the glyphs that the page contents
// and the forms they draw can show, glyph IDs unchanged so nothing else in
// the document changes. A font whose use cannot be told for sure (drawn from
// annotation appearances or patterns, named by graphics states or form
// defaults, shown through unusual encodings, or on pages whose content does
// not parse) is left whole. Never fails the document: the only exception it
// lets through is pdfio::Stopped when ctx ends.
SubsetReport subsetFonts(QPDF& doc, const Ctx& ctx, FontProgramCache* cache = nullptr);

}  // namespace pv
