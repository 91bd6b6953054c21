// The desktop's shell services behind the page's folder buttons: showing a
// folder or a saved file in the file manager, and the folder picker.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace pv::platform {

// Opens a folder in the file manager, or with `select` shows the item
// highlighted in its containing folder. Without `select` a path that isn't a
// folder is refused ("couldn't open %q: it isn't a folder"): the desktop's
// "open" action would run a program or open a document. Returns once the file
// manager has been asked; otherwise an error only when it cannot be started.
Status openPath(const std::string& path, bool select);

// Runs the folder picker, titled "Choose where Pagevane saves files", until
// the user closes it. Gives the chosen folder's full path, or empty text when
// the user cancelled; an error when no picker can be started or it fails.
// A picker run as a separate program (PowerShell's) is closed when `ctx` ends.
Result<std::string> chooseFolder(const Ctx& ctx);

inline constexpr const char* kPickerTitle = "Choose where Pagevane saves files";

}  // namespace pv::platform
