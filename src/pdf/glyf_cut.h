// TrueType programs cut down to some of their glyphs with glyph IDs kept:
// glyphs nobody draws lose their outline, metrics and name (glyf/loca, hmtx,
// post); cmap and every other table stay as they were, so codes and names
// still lead to the same glyph IDs.
// A program is parsed once and cut many times (one cut per split part): the
// tables that never change are deflated once and spliced into each cut's
// zlib stream. Internal to src/pdf.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace pv {

class GlyfCutter {
 public:
  // Null when the program is not a glyf-based TrueType font whose tables
  // all lie within it. `keepLayout` keeps GSUB/GPOS and the other shaping
  // tables (vertical text may rely on them); otherwise they are dropped,
  // as PDF text is already shaped.
  static std::unique_ptr<GlyfCutter> make(std::string_view program, bool keepLayout);
  ~GlyfCutter();

  unsigned numGlyphs() const;
  // The program reduced to .notdef, `glyphs` and the components of composite
  // glyphs among them, as zlib (FlateDecode) data; `length` gets its decoded
  // size. Empty when the cut would not be smaller than the whole program.
  std::string cut(const std::set<uint32_t>& glyphs, size_t* length) const;

  struct Impl;

 private:
  explicit GlyfCutter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pv
