// Start-up clean-up of work and staging folders that a crash or a closed
// window left behind in the temp folder.
#pragma once

#include <string>

namespace pv {

// Removes the work and staging folders ("pagevane-<n>", "pagevane-job-<n>")
// directly under `tempDir` (empty: the system temp folder) that no live
// process claims, whatever their age; a folder that a running copy (this one
// included) holds is never touched. Folders that an earlier sweep took and did
// not finish ("pagevane-swept-<n>") go too. Returns how many were removed.
int sweepUnownedWorkFolders(const std::string& tempDir = "");

}  // namespace pv
