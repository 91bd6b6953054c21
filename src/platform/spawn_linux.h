// The Linux process starter shared by the launchers of this folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/platform.h"

namespace pv::platform {

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // read end of the child's output, or -1
};

// Starts `argv` in a process group of its own with standard input from
// /dev/null and its output captured (or discarded). `extraFds` maps our
// descriptors onto the child's; none of them may be a target of another.
Result<Spawned> spawn(const std::vector<std::string>& argv, const ProcessOptions& opts, bool capture,
                      const std::vector<std::pair<int, int>>& extraFds = {});

}  // namespace pv::platform
