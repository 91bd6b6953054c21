// Output jobs: results that the page produces one at a time, staged in a
// private folder and published together at finish, as files or as one zip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/http.h"
#include "jobs/job_start.h"
#include "jobs/registry.h"

namespace pv {

inline constexpr int64_t kJobStartLimit = 65536;              // body of a start request
inline constexpr int64_t kJobFileLimit = int64_t{256} << 20;  // body of one add
inline constexpr size_t kMaxJobFiles = 5000;

Result<Reply> handleJobStart(JobRegistry& reg, Call& c);
Result<Reply> handleJobAdd(JobRegistry& reg, Call& c);
Result<Reply> handleJobFinish(JobRegistry& reg, Call& c);
Result<Reply> handleJobAlive(JobRegistry& reg, Call& c);
Result<Reply> handleJobAbort(JobRegistry& reg, Call& c);

// The job routes, over the registry.
std::vector<Route> jobRoutes(JobRegistry& reg);

}  // namespace pv
