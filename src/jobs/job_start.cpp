// Decoding a job's start request. nlohmann/json compiles slowly, so it lives
// in this one file; types are checked by hand because its get<T> converts
// silently (a number into a flag, 3.7 into 3).
#include "jobs/job_start.h"

#include <nlohmann/json.hpp>

namespace pv {

Result<JobStart> decodeJobStart(std::string_view body) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest reads well.
    std::string msg = e.what();
    if (!msg.empty() && msg[0] == '[') {
      auto close = msg.find("] ");
      if (close != std::string::npos) msg.erase(0, close + 2);
    }
    return Error(msg);
  }
  if (!j.is_object()) return errorf("the job start must be a JSON object, not {}", j.type_name());

  JobStart r;
  for (const char* key : {"folder", "outDir"}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return errorf("\"{}\" must be text, not {}", key, it->type_name());
    (key[0] == 'f' ? r.folder : r.outDir) = it->get<std::string>();
  }
  if (auto it = j.find("zip"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return errorf("\"zip\" must be true or false, not {}", it->type_name());
    r.zip = it->get<bool>();
  }
  return r;
}

}  // namespace pv
