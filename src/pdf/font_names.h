// Glyph names of the standard single-byte encodings of PDF fonts, and the
// Unicode values of those names: what a viewer uses to find the glyph of a
// character code in a TrueType font's cmap.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pv::fontnames {

enum class Base { standard, winAnsi, macRoman };

// The glyph name of `code` in a base encoding; empty when the code is unused.
std::string_view nameOf(Base base, unsigned char code);

// The Unicode values a glyph name stands for (some names have two, such as
// "mu" or "Omega"), including the "uniXXXX" and "uXXXX[XX]" forms. Empty
// when the name is unknown.
std::vector<uint32_t> unicodesOf(std::string_view name);

// The Mac OS Roman code of a glyph name, or -1.
int macCodeOf(std::string_view name);

}  // namespace pv::fontnames
