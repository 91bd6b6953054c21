// The command line's side of a tool: arguments become the fields the API
// would receive, the files are staged in a work folder of the run's own (the
// user's files are never touched), and the runner does the rest. Help comes
// from the catalogue, so a new tool appears here by itself.
#include "cli/cli.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <iostream>
#include <mutex>
#include <set>

#include "platform/files.h"
#include "core/secret.h"
#include "core/text.h"
#include "files/output.h"
#include "files/upload.h"
#include "http/http.h"
#include "platform/platform.h"
#include "tool/runner.h"

namespace pv {

namespace {

// Turns an argument list into either a tool run that ends with an exit status or a list of files
// for the page to open. runCommand matches the first argument against the names built from the
// catalogue's routes and hands the rest to runCommandTool. That parses everything first, then
// checks the options, settles the output folder, stages the files and reads passwords, so a
// mistyped command is refused before any copying. openRequest handles a start that names no tool.
// Standard output carries help, saved paths and JSON replies, while messages, prompts and the
// progress bar go to standard error.
constexpr const char* kRouteStart = "/api/";

// Both pointers are borrowed: tool points into the setup's tools, so a Command must not outlive
// the CommandSetup it was built from.
struct Command {
  const Tool* tool = nullptr;
  const ToolEntry* entry = nullptr;
};

// Keeps the order of setup.tools and leaves out a tool that has no catalogue entry or no route,
// since its command name is derived from the route.
std::vector<Command> commands(const CommandSetup& setup) {
  std::vector<Command> out;
  for (const Tool& t : setup.tools) {
    const ToolEntry* entry = findToolEntry(t.id);
    if (entry && !entry->route.empty()) out.push_back({&t, entry});
  }
  return out;
}

void say(const std::string& text) { std::fprintf(stderr, "pagevane: %s\n", text.c_str()); }

// Passwords never travel as arguments, which other users' process lists and
// the shell's history would show.
constexpr const char* kSecretsFromInput =
    "passwords are read from standard input, one line each, never from the command line";

// One line of standard input, asked for on a terminal.
std::string readSecretLine(const std::string& label) {
  // The prompt goes to standard error, so redirected output stays clean, and piped input gets no
  // prompt at all.
  if (platform::stdinIsTerminal()) std::fprintf(stderr, "%s: ", label.c_str());
  std::string line;
  std::getline(std::cin, line);
  // getline strips only the line feed, so input with CRLF line ends would otherwise leave a
  // carriage return at the end of the password. At end of input the result is an empty string.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int usage(const std::string& text, const std::string& help) {
  say(fmt::format("{} (see {})", text, help));
  return kExitUsage;
}

std::string choiceList(const OptionEntry& o) {
  std::string out;
  for (size_t i = 0; i < o.values.size(); i++) {
    if (i) out += ", ";
    out += o.values[i];
    // labels may be shorter than values, hence the bound check; a label that merely repeats its
    // value is not printed twice.
    if (i < o.labels.size() && o.labels[i] != o.values[i]) out += " (" + o.labels[i] + ")";
  }
  return out;
}

std::string optionHelp(const OptionEntry& o) {
  std::string arg, text = o.label;
  switch (o.type) {
    case OptionEntry::Type::choice:
      arg = "VALUE";
      text += ": " + choiceList(o);
      // A step of zero means that only the listed values are offered.
      if (o.step) text += fmt::format(", or any multiple of {}", o.step);
      break;
    case OptionEntry::Type::number: {
      arg = "NUMBER";
      text += o.whole ? ": a whole number" : ": a number";
      auto bound = [](double v) { return optionText(v); };
      if (o.min && o.max) text += fmt::format(" from {} to {}", bound(*o.min), bound(*o.max));
      else if (o.min) text += fmt::format(" from {}", bound(*o.min));
      else if (o.max) text += fmt::format(" up to {}", bound(*o.max));
      break;
    }
    case OptionEntry::Type::flag: break;
    case OptionEntry::Type::text: arg = o.pages ? "PAGES" : "TEXT"; break;
    case OptionEntry::Type::set:
      arg = "LIST";
      text += ": any of " + choiceList(o) + ", separated by commas";
      break;
    case OptionEntry::Type::secret: text += "; read from a line of standard input"; break;
  }
  if (!o.def.empty() && o.type != OptionEntry::Type::flag && o.type != OptionEntry::Type::secret)
    text += "; default " + o.def;
  if (o.pages) text += "; e.g. 1-3,7 (all pages when left out)";
  // Flags and secrets leave arg empty, so their help shows the bare name without a value after it.
  std::string name = "--" + optionName(o.key) + (arg.empty() ? "" : " " + arg);
  return fmt::format("  {:<22} {}\n", name, text);
}

void printHelp(const CommandSetup& setup) {
  std::string out =
      "usage: pagevane TOOL [OPTIONS] FILE... [-o FOLDER]\n"
      "       pagevane [FILE...]             open the files in the program\n"
      "       pagevane --open TOOL FILE...   open them with that tool chosen\n\n"
      "tools:\n";
  for (const Command& c : commands(setup))
    out += fmt::format("  {:<16} {}\n", commandName(*c.entry), c.entry->name);
  out += fmt::format(
      "\noptions of every tool:\n"
      "  -o FOLDER        save the results into FOLDER (default {})\n"
      "  --json           print the reply as the program's API gives it\n"
      "  -h, --help       this help; pagevane TOOL --help lists a tool's options\n\n"
      "Each saved file's path is printed on its own line. Exit status: 0 saved,\n"
      "1 the conversion failed, 2 the command was refused. A file named like a\n"
      "tool is given as ./NAME.\n",
      setup.defaultOutDir);
  std::fputs(out.c_str(), stdout);
}

void printToolHelp(const Command& c, const CommandSetup& setup) {
  std::string name = commandName(*c.entry);
  std::string out = fmt::format("usage: pagevane {} [OPTIONS] FILE... [-o FOLDER]\n\n{}: {}\n", name,
                                c.entry->name, c.entry->desc);
  if (c.entry->minFiles > 1) out += fmt::format("It takes at least {} files.\n", c.entry->minFiles);
  out += "\noptions:\n";
  for (const OptionEntry& o : c.entry->options) out += optionHelp(o);
  // --password is not an option from the catalogue; the parser in runCommandTool adds it for tools
  // of this kind, so help has to add it separately too.
  if (c.entry->kind == "pdf")
    out += fmt::format("  {:<22} the password that opens the files; read from a line of standard input\n", "--password");
  out += fmt::format(
      "  {:<22} save the results into FOLDER (default {})\n"
      "  {:<22} print the reply as the program's API gives it\n",
      "-o FOLDER", setup.defaultOutDir, "--json");
  std::fputs(out.c_str(), stdout);
}

// A bar on standard error, redrawn in place; only for a terminal.
class ProgressBar {
 public:
  void draw(int done, int total) {
    if (total <= 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    constexpr int kWidth = 30;
    // Multiplying in 64 bits keeps large counts from overflowing, and capping done at total keeps
    // the count of spaces below from going negative. With done 5 and total 20, 30 * 5 / 20 gives 7
    // filled cells and 23 spaces.
    int filled = static_cast<int>(int64_t{kWidth} * std::min(done, total) / total);
    std::fprintf(stderr, "\r[%s%s] %d/%d", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), done, total);
    std::fflush(stderr);
    drawn_ = true;
  }
  // Moves off the bar's line so that the next message starts on a fresh one. Nothing is printed if
  // no bar was drawn, and clearing drawn_ makes a second call do nothing.
  void end() {
    std::lock_guard<std::mutex> lock(mu_);
    if (drawn_) std::fputs("\n", stderr);
    drawn_ = false;
  }

 private:
  std::mutex mu_;
  bool drawn_ = false;
};

// A folder named with -o: made if missing, and refused unless a file can be
// created in it, before any work is done.
Result<std::string> usableFolder(const std::string& given) {
  std::error_code ec;
  std::string folder = pathText(std::filesystem::absolute(fsPath(given), ec));
  if (ec) folder = given;
  if (!isDir(folder)) {
    if (exists(folder)) return saveErr(folder, Error("it is not a folder"));
    if (auto st = makeDirs(folder); !st) return saveErr(folder, st.error());
  }
  auto probeName = platform::randomHex(8);
  // The random name together with exclusive creation means the probe cannot overwrite a file the
  // user already has there.
  if (!probeName) return probeName.error();
  // Unfinished, the probe file is deleted when it goes.
  auto probe = FileWriter::create(joinPath(folder, ".pagevane-" + *probeName), Create::exclusive);
  if (!probe) return saveErr(folder, probe.error());
  return folder;
}

// Copies the user's files into the run's work folder as the API's intake
// stages uploads.
Status stage(const std::vector<std::string>& files, Upload& up) {
  auto work = makeTempDir("pagevane-");
  if (!work) return work.error();
  // Handing the folder to up before the first copy ties its cleanup to the Upload, so the early
  // returns below need none of their own.
  up.work.reset(*work);
  for (size_t i = 0; i < files.size(); i++) {
    const std::string& from = files[i];
    if (!exists(from)) return errorf("couldn't read {}: no such file", quote(from));
    if (isDir(from)) return errorf("couldn't read {}: it is a folder", quote(from));
    // The index goes into the staged path because two arguments can share a last element, as
    // a/x.pdf and b/x.pdf do.
    std::string staged = stagedPath(up.workDir(), i, lastElement(from));
    if (auto st = copyFile(from, staged); !st)
      return Error::wrap(fmt::format("couldn't read {}: {}", quote(from), st.error().text()), st.error());
    up.paths.push_back(staged);
    up.names.push_back(lastElement(from));
    // Done on the staged copy, so the user's own PDF keeps its bytes.
    if (iequals(extOf(staged), ".pdf")) {
      if (auto st = relaxPDFVersion(staged); !st) return st.error();
    }
  }
  return ok;
}

int runCommandTool(const Command& c, const std::vector<std::string>& args, const CommandSetup& setup) {
  std::string name = commandName(*c.entry);
  std::string help = fmt::format("pagevane {} --help", name);
  std::map<std::string, std::string> values;  // by catalogue key
  std::vector<std::string> files;
  std::string outFolder;
  bool json = false, filesOnly = false, askPassword = false;
  std::set<std::string> secrets;  // password options asked for, by key
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are too short to be options and count as files, as does
    // everything after "--".
    if (filesOnly || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      filesOnly = true;
    } else if (a == "-h" || a == "--help") {
      printToolHelp(c, setup);
      return kExitOK;
    } else if (a == "--json") {
      json = true;
    } else if (a == "-o") {
      // The next argument is taken as the folder whatever it looks like, even with a leading
      // hyphen; if -o is repeated, the last one wins.
      if (++i == args.size()) return usage("-o needs a folder", help);
      outFolder = args[i];
    } else if (a.rfind("--", 0) == 0) {
      size_t eq = a.find('=');
      // For "--page-size=a4" eq is 11, so 9 characters from position 2 give "page-size"; without
      // an equals sign the rest of the argument is the name.
      std::string optName = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionEntry* opt = nullptr;
      for (const OptionEntry& o : c.entry->options)
        if (optionName(o.key) == optName) opt = &o;
      // A catalogue option that is itself named "password" takes precedence over this built-in
      // one. No value is consumed here, so the next argument is parsed on its own.
      if (optName == "password" && c.entry->kind == "pdf" && !opt) {
        if (eq != std::string::npos) return usage(kSecretsFromInput, help);
        askPassword = true;
        continue;
      }
      if (!opt) return usage(fmt::format("unknown option {} for {}", quote("--" + optName), name), help);
      if (opt->type == OptionEntry::Type::secret) {
        if (eq != std::string::npos) return usage(kSecretsFromInput, help);
        secrets.insert(opt->key);
      } else if (eq != std::string::npos) {
        values[opt->key] = a.substr(eq + 1);
      } else if (opt->type == OptionEntry::Type::flag) {
        values[opt->key] = "true";
      } else {
        // The value is taken unexamined, which lets a negative number such as -5 follow its
        // option.
        if (++i == args.size()) return usage(fmt::format("{} needs a value", quote(a)), help);
        values[opt->key] = args[i];
      }
    } else {
      return usage(fmt::format("unknown option {} for {}", quote(a), name), help);
    }
  }
  if (files.empty()) return usage("no files received", help);

  // With --json a failure also puts a reply on standard output, so a script reading it gets JSON
  // either way. The usage refusals during parsing return without going through here.
  auto fail = [&](const Error& e, int status) {
    say(errorSentence(e));
    if (json) std::fputs(replyText(e).c_str(), stdout);
    return status;
  };

  // Options are read before anything is copied, as the API reads them before it runs.
  auto field = [&values](const std::string& key) -> const std::string* {
    auto it = values.find(key);
    return it == values.end() || it->second.empty() ? nullptr : &it->second;
  };
  // Only the verdict is used here; the runner gets the same lookup through rq.field.
  if (auto read = readOptions(*c.entry, field); !read) return fail(read.error(), kExitUsage);

  if (!outFolder.empty()) {
    auto folder = usableFolder(outFolder);
    if (!folder) return fail(folder.error(), kExitUsage);
    outFolder = *folder;
  }

  // Declared at function level because its work folder has to last until runTool has returned.
  Upload up;
  if (auto st = stage(files, up); !st) return fail(st.error(), kExitUsage);
  ToolInputs in;
  in.paths = up.paths;
  in.names = up.names;
  in.workDir = up.workDir();
  // One line serves every file: each gets its own copy, then the plain string is wiped. This line
  // is read before those of the secret options.
  if (askPassword) {
    std::string line = readSecretLine("password of the files");
    for (size_t i = 0; i < in.paths.size(); i++) in.passwords.emplace_back(std::string(line));
    wipe(line);
  }
  // Secrets are read in catalogue order, not in the order typed, so piped input must supply its
  // lines in that order.
  for (const OptionEntry& o : c.entry->options)
    if (o.type == OptionEntry::Type::secret && secrets.count(o.key)) in.secrets[o.key] = Secret(readSecretLine(o.label));

  ProgressBar bar;
  bool accepted = false;
  RunRequest rq;
  rq.tool = c.tool;
  rq.entry = c.entry;
  rq.field = field;
  rq.outDir = [&] { return outFolder.empty() ? validDir("", setup.defaultOutDir) : outFolder; };
  rq.parent = Context::background();
  rq.limit = setup.limit;
  // Records whether the runner took the job on, which later decides between exit status 1 and 2.
  rq.accepted = [&accepted] { accepted = true; };
  if (platform::stderrIsTerminal()) rq.progress = [&bar](int done, int total) { bar.draw(done, total); };

  Result<result> r = Error("no result");
  try {
    // An exception becomes an ordinary error, so the bar is still ended and the caller still gets
    // an exit status.
    r = runTool(rq, in);
  } catch (const std::exception& e) {
    r = errorf("unexpected error: {}", e.what());
  }
  bar.end();
  // A run refused before acceptance counts as a usage error (2); one that fails after it counts as
  // a failed conversion (1).
  if (!r) return fail(r.error(), accepted ? kExitFailed : kExitUsage);
  if (json) {
    std::fputs(replyText(*r).c_str(), stdout);
  } else {
    for (const std::string& f : r->files) std::printf("%s\n", f.c_str());
  }
  return kExitOK;
}

}  // namespace

std::string commandName(const ToolEntry& entry) {
  std::string_view route = entry.route;
  if (route.rfind(kRouteStart, 0) == 0) route.remove_prefix(std::string_view(kRouteStart).size());
  return std::string(route);
}

// Every capital is split off separately, so "maxDPI" would become "max-d-p-i". The parser never
// reverses this: it converts each catalogue key and compares the results.
std::string optionName(const std::string& key) {
  std::string out;
  for (char ch : key) {
    if (ch >= 'A' && ch <= 'Z') {
      out += '-';
      out += static_cast<char>(ch - 'A' + 'a');
    } else {
      out += ch;
    }
  }
  return out;
}

Result<OpenRequest> openRequest(const std::vector<std::string>& args) {
  OpenRequest rq;
  size_t i = 0;
  if (!args.empty() && args[0] == "--open") {
    if (args.size() < 2) return Error("--open needs a tool (see pagevane --help)");
    // Unlike commands(), this accepts a tool without a route, but by its id only.
    for (const ToolEntry& t : catalogue())
      if (t.id == args[1] || (!t.route.empty() && commandName(t) == args[1])) rq.tool = t.id;
    if (rq.tool.empty()) return errorf("unknown tool {} (see pagevane --help)", quote(args[1]));
    i = 2;
  }
  bool filesOnly = false;
  for (; i < args.size(); i++) {
    const std::string& a = args[i];
    if (!filesOnly && a == "--") {
      filesOnly = true;
      continue;
    }
    if (!filesOnly && a.size() > 1 && a[0] == '-') return errorf("unknown option {} (see pagevane --help)", quote(a));
    std::error_code ec;
    // Paths are made absolute because the request may be handed to a copy already running, whose
    // current folder can differ. Normalising works on the text alone, turning /a/b/../c.pdf into
    // /a/c.pdf, and does not check that the file exists.
    auto full = std::filesystem::absolute(fsPath(a), ec);
    rq.files.push_back(ec ? a : pathText(full.lexically_normal()));
  }
  return rq;
}

std::optional<int> runCommand(const std::vector<std::string>& args, const CommandSetup& setup) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "-h" || args[0] == "--help") {
    printHelp(setup);
    return kExitOK;
  }
  // The name must match exactly, so "./NAME" falls through to nullopt and is treated as a file to
  // open.
  for (const Command& c : commands(setup)) {
    if (commandName(*c.entry) == args[0]) {
      int status = runCommandTool(c, std::vector<std::string>(args.begin() + 1, args.end()), setup);
      std::fflush(stdout);
      return status;
    }
  }
  return std::nullopt;
}

}  // namespace pv
