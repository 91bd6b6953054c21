// Names this program gives its own in-progress entries inside a user's
// folder: hidden, random, and created exclusively, so that no file of the
// user's can ever be taken for one of them.
#pragma once

#include <string>
#include <string_view>

namespace pv {

// ".pagevane-<16 random hex digits><suffix>", e.g. ".pagevane-1f…c3.part".
std::string hiddenName(std::string_view suffix = {});
// True for a name hiddenName could have made.
bool isHiddenName(std::string_view name);

}  // namespace pv
