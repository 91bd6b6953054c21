// CCITT fax data (Group 3 and 4) as PDF's CCITTFaxDecode filter gives it:
// packed 1-bit rows, decoded by libtiff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace pv {

struct FaxParams {
  int k = 0;  // < 0: Group 4; 0: Group 3 one-dimensional; > 0: Group 3 mixed
  int columns = 1728;
  int rows = 0;
  bool blackIs1 = false;
  bool byteAlign = false;  // each coded line starts on a byte
};

// The rows of `data`, packed 8 pixels a byte, rows byte-aligned; a sample is
// 0 for black unless `blackIs1`, as the filter defines it.
Result<std::vector<uint8_t>> decodeFax(const std::string& data, const FaxParams& p);

}  // namespace pv
