// The output folder and the publisher. A result reaches the output folder only
// after it passed its check, under a name nobody else holds, and only in whole:
// a move across file systems goes through a hidden ".part" copy of its own,
// and a rename never replaces a file that appeared meanwhile.
#include "files/output.h"

#include <cstdlib>
#include <functional>
#include <regex>

#include "core/text.h"
#include "files/hidden.h"
#include "files/upload.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pv {

namespace {
constexpr int kMaxCandidates = 10000;
}  // namespace

std::string defaultOutDir() {
  std::string env = platform::envVar("PAGEVANE_OUT_DIR");
  if (!env.empty()) return env;
  std::string docs = platform::documentsDir();
  if (docs.empty()) {
    std::string home = platform::homeDir();
    docs = home.empty() ? "Documents" : joinPath(home, "Documents");
  }
  return joinPath(docs, "Pagevane");
}

std::string validDir(const std::string& folder, const std::string& defaultOutDir) {
  if (isDir(folder)) return folder;
  (void)makeDirs(defaultOutDir);
  return defaultOutDir;
}

std::string targetDir(const Upload& up, const std::string& defaultOutDir) {
  return validDir(up.field("outDir"), defaultOutDir);
}

Error saveErr(const std::string& folder, const Error& cause) {
  return Error::wrap(
      fmt::format("couldn't save to {}. Check that the folder exists, you can write to it and the "
                  "disk isn't full. ({})",
                  folder, cause.text()),
      cause);
}

// A name's extension, when it is one: "x.tar - split" is a folder's name.
static std::string nameExt(const std::string& name) {
  std::string ext = extOf(name);
  return ext.size() > kMaxExt || ext.find(' ') != std::string::npos ? "" : ext;
}

std::string fitName(const std::string& stem, const std::string& rest) {
  auto length = [](std::string_view s) { return platform::nameLength(s); };
  if (length(stem) + length(rest) <= kMaxNameLength) return stem;
  // Results are named "<base> - <what the tool did>" (or " + n more", and
  // " (n)" for a free name): the cut goes into the base, where the user's
  // long name is; a suffix that leaves no room is cut like the rest.
  size_t tailAt = 0;
  for (const char* mark : {" - ", " + ", " ("}) {
    size_t at = stem.rfind(mark);
    if (at != std::string::npos && at > tailAt) tailAt = at;
  }
  std::string base = stem.substr(0, tailAt);
  std::string tail = stem.substr(tailAt);
  if (base.empty() || length(tail) + length(rest) >= kMaxNameLength) {
    base = stem;
    tail.clear();
  }
  size_t cut = base.size();
  while (cut > 0 && length(std::string_view(base).substr(0, cut)) + length(tail) + length(rest) > kMaxNameLength) {
    do cut--;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80);
  }
  base.resize(cut);
  // Windows drops trailing spaces and dots of a name; "a ." + " - merged" would read oddly too.
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  if (base.empty()) base = "document";
  return base + tail;
}

Result<std::string> uniquePath(const std::string& folder, const std::string& name) {
  std::string ext = nameExt(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  std::string candidate = joinPath(folder, fitName(stem, ext) + ext);
  for (int n = 2;; n++) {
    if (pathState(candidate) == PathState::missing) return candidate;
    if (n > kMaxCandidates)
      return saveErr(folder, errorf("no free name for {} after {} tries", quote(name), kMaxCandidates));
    std::string counter = fmt::format(" ({})", n);
    candidate = joinPath(folder, fitName(stem, counter + ext) + counter + ext);
  }
}

Status moveFile(const std::string& from, const std::string& to, bool* taken, MoveLog* log) {
  bool exists = false;
  if (taken) *taken = false;
  if (log) {
    if (auto st = log->placing(from, to); !st) return st;
  }
  Status st = platform::renameNoReplace(from, to, exists);
  if (st) return ok;
  if (exists) {
    if (taken) *taken = true;
    return st;
  }
  // Typically another file system than the temp folder's: copy under a hidden
  // name of our own, created exclusively, so that neither a user's file nor
  // another request's copy is ever written into, then rename into place.
  std::string part = joinPath(dirOf(to), hiddenName(".part"));
  if (log) {
    if (auto st = log->copying(part); !st) return st;
  }
  if (auto st = copyFile(from, part, Create::exclusive); !st) return st;
  if (log) {
    if (auto st = log->placing(part, to); !st) {
      removeFile(part);
      return st;
    }
  }
  st = platform::renameNoReplace(part, to, exists);
  if (!st) {
    removeFile(part);
    if (taken) *taken = exists;
    return st;
  }
  return ok;
}

// The wanted name behind a name uniquePath made: "report (3).pdf" -> "report.pdf".
static std::string wantedName(const std::string& name) {
  static const std::regex counter(R"(^(.*) \(\d+\)$)");
  std::string ext = nameExt(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  std::smatch m;
  if (std::regex_match(stem, m, counter)) return m[1].str() + ext;
  return name;
}

// Renames `from` to `to`, or when that name was taken meanwhile to the next
// free name for it; gives the name used. `before` is told of each attempt.
static Result<std::string> placeUnder(const std::string& from, std::string to,
                                      const std::function<Status(const std::string&)>& before) {
  std::string folder = dirOf(to);
  for (int attempt = 0;; attempt++) {
    if (auto st = before(to); !st) return saveErr(folder, st.error());
    bool exists = false;
    Status st = platform::renameNoReplace(from, to, exists);
    if (st) return to;
    if (!exists || attempt >= 100) return saveErr(folder, st.error());
    auto next = uniquePath(folder, wantedName(lastElement(to)));
    if (!next) return next.error();
    to = *next;
  }
}

namespace {
// Writes each step of a move into the publisher's journal.
struct JournalLog : MoveLog {
  std::function<Status(const std::function<Status(Journal&)>&)> journaled;
  Status copying(const std::string& part) override {
    return journaled([&](Journal& j) { return j.copying(part); });
  }
  Status placing(const std::string& from, const std::string& to) override {
    return journaled([&](Journal& j) { return j.placing(from, to); });
  }
};
}  // namespace

Status publisher::journaled(const std::function<Status(Journal&)>& step) {
  if (!journal_) {
    auto j = Journal::open();
    if (!j) return j.error();
    journal_.emplace(std::move(*j));
  }
  return step(*journal_);
}

const publisher::Building* publisher::buildingFor(const std::string& folder) const {
  for (const auto& b : building_)
    if (b.wanted == folder) return &b;
  return nullptr;
}

Status publisher::mkdir(const std::string& folder) {
  std::string parent = dirOf(folder);
  if (auto st = makeDirs(parent); !st) return saveErr(folder, st.error());
  std::string hidden = joinPath(parent, hiddenName());
  if (auto st = journaled([&](Journal& j) { return j.building(hidden); }); !st) return saveErr(folder, st.error());
  if (auto st = makeOneDir(hidden); !st) return saveErr(folder, st.error());
  building_.push_back({hidden, folder});
  return ok;
}

Status publisher::add(const std::string& staged, const std::string& dest, bool pdfChecked,
                      const std::string& password) {
  std::string name = lastElement(dest);
  auto size = fileSize(staged);
  if (!size) return errorf("the converter produced no output for {}", name);
  if (*size == 0) return errorf("the converter produced an empty file for {}", name);
  if (iequals(extOf(dest), ".pdf") && !pdfChecked && !pdfCheck(staged, password))
    return errorf("the result for {} didn't pass a PDF check, so it wasn't saved", name);
  std::string folder = dirOf(dest);
  // Into a sub-folder being built, nothing needs a journal line of its own:
  // the folder goes as a whole.
  const Building* b = buildingFor(folder);
  std::string real = b ? b->hidden : folder;
  std::string to = joinPath(real, name);
  JournalLog log;
  log.journaled = [this](const std::function<Status(Journal&)>& step) { return journaled(step); };
  for (int attempt = 0;; attempt++) {
    bool taken = false;
    Status st = moveFile(staged, to, &taken, b ? nullptr : &log);
    if (st) break;
    if (!taken || attempt >= 100) return saveErr(folder, st.error());
    // Another request or program took the name after it was chosen.
    auto next = uniquePath(real, wantedName(lastElement(to)));
    if (!next) return next.error();
    to = *next;
  }
  files.push_back(to);
  return ok;
}

publisher::~publisher() {
  if (!committed_) rollback();
}

Status publisher::commit() {
  for (auto& b : building_) {
    if (b.placed) continue;
    auto to = placeUnder(b.hidden, b.wanted, [&](const std::string& candidate) {
      return journaled([&](Journal& j) { return j.placing(b.hidden, candidate); });
    });
    if (!to) return to.error();
    for (auto& f : files)
      if (dirOf(f) == b.hidden) f = joinPath(*to, lastElement(f));
    b.hidden = *to;
    b.placed = true;
    dirs.push_back(*to);
  }
  committed_ = true;
  building_.clear();
  journal_.reset();  // the journal goes: everything stays
  return ok;
}

void publisher::rollback() {
  for (const auto& f : files) {
    bool inside = false;
    for (const auto& b : building_) inside = inside || dirOf(f) == b.hidden;
    if (!inside) removeFile(f);
  }
  for (auto it = building_.rbegin(); it != building_.rend(); ++it) removeAll(it->hidden);
  files.clear();
  dirs.clear();
  building_.clear();
  journal_.reset();
}

}  // namespace pv
