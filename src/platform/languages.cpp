// Where a user adds language data: the same place on every system, in the
// state folder.
#include "platform/languages.h"

#include "platform/files.h"
#include "platform/state.h"

namespace pv::platform {

std::string userLanguageFolder() {
  std::string state = stateDir();
  return state.empty() ? std::string() : joinPath(state, "languages");
}

}  // namespace pv::platform
