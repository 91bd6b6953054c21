// How far the runs under way got, by an id their client chose, so that a
// second request can ask while the first one still waits for its reply.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "http/http.h"
#include "tool/tool.h"

namespace pv {

struct ProgressCount {
  int done = 0;
  int total = 0;
};

class ProgressBoard {
 public:
  // Keeps a run's count on the board under `id` while the returned hold
  // lives; refuses an id that is not 16 to 64 of [A-Za-z0-9_-] or that a
  // run under way already has.
  Result<std::shared_ptr<void>> hold(const std::string& id);
  // The Progress a held run reports through.
  Progress reporter(const std::string& id);
  // The count of a run under way; null for an id no run holds.
  std::unique_ptr<ProgressCount> find(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, ProgressCount> runs_;
};

// GET /api/progress?id=ID: {"done", "total"} of the run that holds ID.
Route progressRoute(std::shared_ptr<ProgressBoard> board);

}  // namespace pv
