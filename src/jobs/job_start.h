// Decoding the body of a job's start request.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace pv {

// The decoded body of a start request.
struct JobStart {
  std::string folder;
  bool zip = false;
  std::string outDir;
};
// Strict decoding: one JSON object; "folder" and "outDir" text, "zip" true or
// false, each may be missing or null; unknown members are ignored.
Result<JobStart> decodeJobStart(std::string_view body);

}  // namespace pv
