// The progress board: one map of counts under one lock, written by the runs'
// workers (several at once for tools that work in parallel) and read by
// the progress route. A count leaves the board when its request ends.
#include "tool/progress.h"

#include "core/text.h"

namespace pv {

namespace {

bool wellFormed(const std::string& id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

Result<std::shared_ptr<void>> ProgressBoard::hold(const std::string& id) {
  if (!wellFormed(id))
    return errorf("the progress id {} is not 16 to 64 letters, digits, \"-\" or \"_\"", quote(id));
  std::lock_guard lock(mu_);
  if (!runs_.emplace(id, ProgressCount{}).second) return errorf("the progress id {} is in use", quote(id));
  return std::shared_ptr<void>(nullptr, [this, id](void*) {
    std::lock_guard lock(mu_);
    runs_.erase(id);
  });
}

Progress ProgressBoard::reporter(const std::string& id) {
  return [this, id](int done, int total) {
    std::lock_guard lock(mu_);
    auto it = runs_.find(id);
    if (it != runs_.end()) it->second = {done, total};
  };
}

std::unique_ptr<ProgressCount> ProgressBoard::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(id);
  return it == runs_.end() ? nullptr : std::make_unique<ProgressCount>(it->second);
}

Route progressRoute(std::shared_ptr<ProgressBoard> board) {
  return Route{"/api/progress", [board](Call& c) -> Result<Reply> {
                 std::string id = queryValue(c, "id");
                 auto count = board->find(id);
                 if (!count) return errorf("no conversion under way has the progress id {}", quote(id));
                 return JsonObject{{"done", int64_t{count->done}}, {"total", int64_t{count->total}}};
               }};
}

}  // namespace pv
