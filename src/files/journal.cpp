// Journal lines, one per step, each on the disk before the step is taken:
//   building <hidden folder>
//   copying  <hidden copy>
//   placing  <volume> <file> <path>     (the identity that will appear at path)
// Fields are separated by tabs; a path's backslashes, tabs and line ends are
// escaped. Rolling back undoes every line that took effect and skips the
// rest: a path is removed as "placed" only while it still holds the recorded
// identity, so a name the user took meanwhile is never touched.
#include "files/journal.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "files/hidden.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pv {

namespace {

std::mutex g_folderMu;
std::string g_folder;

constexpr std::string_view kSuffix = ".journal";

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

// Only names of our own making are removed wholesale.
bool ours(const std::string& path) { return isHiddenName(lastElement(path)); }

void undo(std::string_view line) {
  auto f = fields(line);
  if (f[0] == "building" && f.size() == 2) {
    std::string hidden = tsvUnescape(f[1]);
    if (ours(hidden)) removeAll(hidden);
  } else if (f[0] == "copying" && f.size() == 2) {
    std::string part = tsvUnescape(f[1]);
    if (ours(part)) removeFile(part);
  } else if (f[0] == "placing" && f.size() == 4) {
    std::string to = tsvUnescape(f[3]);
    platform::FileId want{std::stoull(std::string(f[1])), std::stoull(std::string(f[2]))};
    auto id = platform::fileId(to);
    if (id && *id == want) removeAll(to);
  }
}

void rollBack(const std::string& path) {
  auto text = readFile(path);
  if (!text) return;
  // Last step first: a placed folder goes before anything recorded earlier.
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;  // a line cut short was never acted on
    lines.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    try {
      undo(*it);
    } catch (const std::exception&) {
      // A damaged line (a number out of range): nothing to undo for it.
    }
  }
}

}  // namespace

void setJournalFolder(std::string dir) {
  std::lock_guard<std::mutex> lock(g_folderMu);
  g_folder = std::move(dir);
}

std::string journalFolder() {
  std::lock_guard<std::mutex> lock(g_folderMu);
  if (g_folder.empty()) {
    std::string state = platform::stateDir();
    g_folder = state.empty() ? std::string() : joinPath(state, "journals");
  }
  return g_folder;
}

Result<Journal> Journal::open() {
  std::string folder = journalFolder();
  if (folder.empty()) return Error("no folder for the program's state");
  if (auto st = makeDirs(folder); !st) return st.error();
  // Created and locked under a name the recovery does not read, then given
  // its name: a starting copy can never take over a journal being born.
  std::string born = joinPath(folder, hiddenName(".new"));
  auto file = platform::HeldFile::create(born);
  if (!file) return file.error();
  std::string path = joinPath(folder, hiddenName(kSuffix));
  bool exists = false;
  if (auto st = platform::renameNoReplace(born, path, exists); !st) {
    removeFile(born);
    return st.error();
  }
  return Journal(path, std::move(*file));
}

Status Journal::record(std::string line) {
  line += '\n';
  return file_.append(line);
}

Status Journal::building(const std::string& hidden) { return record("building\t" + tsvEscape(hidden)); }

Status Journal::copying(const std::string& part) { return record("copying\t" + tsvEscape(part)); }

Status Journal::placing(const std::string& from, const std::string& to) {
  auto id = platform::fileId(from);
  if (!id) return id.error();
  return record(fmt::format("placing\t{}\t{}\t{}", id->volume, id->file, tsvEscape(to)));
}

void Journal::discard() {
  if (!file_.isOpen()) return;
  // Removed while still held, so no other copy can read it half-gone.
  removeFile(path_);
  file_.close();
}

void recoverJournals() {
  std::string folder = journalFolder();
  if (folder.empty()) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(folder), ec)) {
    std::string name = pathText(e.path().filename());
    std::string path = pathText(e.path());
    bool journal = name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
    bool unborn = name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0;
    if (!journal && !unborn) continue;
    bool held = false;
    auto file = platform::HeldFile::takeOver(path, held);
    if (!file) continue;  // its writer lives, or it is not ours to read
    if (journal) rollBack(path);
    removeFile(path);
  }
}

}  // namespace pv
