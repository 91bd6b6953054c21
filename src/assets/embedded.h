// The page's files, built into the executable (ui/ and pdf.js under vendor/).
#pragma once

#include <cstddef>
#include <string_view>

namespace pv {

struct EmbeddedFile {
  std::string_view path;  // relative to the page's root, e.g. "vendor/pdf.min.mjs"
  const unsigned char* data;
  size_t size;
};

// The file at a root-relative path, or null.
const EmbeddedFile* findEmbedded(std::string_view path);

}  // namespace pv
