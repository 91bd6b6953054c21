// Folders that a running process visibly owns. A work or staging folder is
// claimed for as long as it exists, so that the start-up sweep of another copy
// can tell the litter of a dead process from a folder still in use, however
// old either is. The claim is a marker file inside the folder, held by the
// owner: an exclusive lock on Linux, an open handle that refuses deletion on
// Windows. The OS drops it when the owner dies, however it dies.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace pv::platform {

class FolderClaim {
 public:
  virtual ~FolderClaim() = default;  // releases the claim; the marker file stays
};

// The marker's name inside a claimed folder.
inline constexpr const char* kClaimMarker = ".owner";

// Whether a claim may take over a marker that is already there (a folder
// whose owner died) or must create it (a folder just made: a marker there
// means that another copy's sweep got to it first).
enum class Marker { mayExist, mustBeNew };

// Claims the folder for this process, creating its marker if needed. Fails
// with `held` set when a live process (this one included) holds it already,
// or when the marker must be new and is not.
Result<std::unique_ptr<FolderClaim>> claimFolder(const std::string& dir, bool& held,
                                                 Marker marker = Marker::mayExist);

// Claims a temp folder this process has just made, and keeps the claim until
// removeAll removes the folder. False when another copy's sweep got to the
// folder between its making and the claim: the folder is the sweep's to
// remove, and the caller tries another name.
Result<bool> claimNewFolder(const std::string& dir);
void dropClaim(const std::string& dir);

}  // namespace pv::platform
