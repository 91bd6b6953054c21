// Start-up clean-up of work and staging folders that a crash or a closed
// window left behind in the temp folder.
#pragma once

#include <chrono>
#include <string>

namespace pv {

// Removes "pagevane-*" folders (work and job staging) directly under `tempDir`
// (empty: the system temp folder) whose folder and entries were all last
// changed longer than `age` ago. A running copy touches its folders within
// minutes (conversions end within 15 minutes, jobs within 2 hours), so a
// day-old folder belongs to nobody.
int sweepStaleWorkFolders(std::chrono::seconds age = std::chrono::hours(24),
                          const std::string& tempDir = "");

}  // namespace pv
