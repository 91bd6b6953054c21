// Where the reading engine finds its language data, and how it is kept to
// one thread per page read: the OS decides both.
#pragma once

#include <string>
#include <vector>

namespace pv::platform {

// The folders that hold language data, in the order they are looked in: the
// user's own languages folder (in the state folder; the one a user adds a
// language to), then the data that came with the program. The user's folder
// is listed even when it does not exist yet.
std::vector<std::string> languageFolders();

// The user's own languages folder; empty when the OS gives no state folder.
std::string userLanguageFolder();

// Keeps the reading library to one thread per engine (its OpenMP build would
// otherwise start a team per page); call before the first engine starts.
void oneThreadPerEngine();

}  // namespace pv::platform
