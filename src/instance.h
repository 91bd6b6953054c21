// One running copy per user. The first start holds a lock in the user's
// state folder and writes there where it listens (address, token, process);
// a later start finds the lock held, hands its files to the running copy
// through the token-guarded hand-over route, and ends.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/state.h"

namespace pv {

// Held for the life of the first copy.
struct InstanceLock {
  platform::HeldFile lock;
  std::string stateDir;
};

enum class Start { first, handedOver, alone };

// Takes the user's lock, or hands `rq` to the copy that holds it. `alone`:
// no lock could be had and the running copy did not answer, so this one runs
// on its own (a message says why).
Start claimInstance(const OpenRequest& rq, InstanceLock& held);

// Records where the first copy listens, readable by its user only.
Status announceInstance(const InstanceLock& held, const std::string& address, const std::string& token);

}  // namespace pv
