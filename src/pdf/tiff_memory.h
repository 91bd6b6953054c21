// A TIFF file held in memory, read or written by libtiff through it.
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

namespace pv {

struct TiffMemory {
  std::string bytes;
  uint64_t pos = 0;
  std::string error;  // the first error libtiff reported
};

// Opens `m` for libtiff in `mode` ("r", "rm", "w"); warnings are dropped.
// Null when libtiff refuses it; m.error then says why.
TIFF* openTiffMemory(TiffMemory& m, const char* name, const char* mode);

}  // namespace pv
