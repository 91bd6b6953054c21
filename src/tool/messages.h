// What the program says about a file it cannot use: one table,
// ui/messages.json, built into the executable and read by the page too, so
// every tool on either side says the same sentence about the same file.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace pv {

// The table's sentence `key` about the file `name` (quoted as messages quote
// names); the key itself when the table lacks it, so a slip shows, not crashes.
std::string say(std::string_view key, std::string_view name);

// The same as an error, with the technical reason as its details.
Error sayError(std::string_view key, std::string_view name, std::string details = {});

}  // namespace pv
