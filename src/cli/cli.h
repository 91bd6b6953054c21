// The command line: `pagevane TOOL [OPTIONS] FILE... [-o FOLDER]` runs a
// server tool on local files without a server, through the same runner as
// the API.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tool/tool.h"

namespace pv {

// Exit statuses of a command.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;  // the conversion failed
inline constexpr int kExitUsage = 2;   // the command was refused before any work

// A tool's name on the command line: its route's last element
// ("/api/images-to-pdf" gives "images-to-pdf").
std::string commandName(const ToolEntry& entry);
// An option's name on the command line: its catalogue key with each capital
// turned into a hyphen and the lower letter ("pageSize" gives "page-size").
std::string optionName(const std::string& key);

struct CommandSetup {
  std::vector<Tool> tools;  // the server's tools
  std::string defaultOutDir;
  std::chrono::milliseconds limit{0};
};

// What a start without a command opens in the page: `pagevane FILE...`, or
// `pagevane --open TOOL FILE...` with TOOL a tool's name or catalogue id.
struct OpenRequest {
  std::string tool;                // a catalogue id, or empty for the page to choose
  std::vector<std::string> files;  // absolute paths
};
// Refused (a usage error) for an unknown tool or option.
Result<OpenRequest> openRequest(const std::vector<std::string>& args);

// Runs the command in `args` (the arguments after the program's name) and
// gives its exit status; nothing when the arguments are no command (none, or
// the first is not a tool's name nor --help), so the program starts as usual.
std::optional<int> runCommand(const std::vector<std::string>& args, const CommandSetup& setup);

}  // namespace pv
