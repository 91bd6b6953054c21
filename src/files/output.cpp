// The output folder and the publisher. A result reaches the output folder only
// after it passed its check, under a name nobody else holds, and only in whole:
// a move across file systems goes through a hidden ".part" copy of its own,
// and a rename never replaces a file that appeared meanwhile.
#include "files/output.h"

#include <cstdlib>
#include <regex>

#include "core/files.h"
#include "core/text.h"
#include "files/hidden.h"
#include "files/upload.h"
#include "platform/platform.h"

namespace pv {

namespace {
std::string g_defaultOut;
constexpr int kMaxCandidates = 10000;
}  // namespace

std::string defaultOutDir() {
  const char* env = std::getenv("PAGEVANE_OUT_DIR");
  if (env && *env) return env;
  std::string docs = platform::documentsDir();
  if (docs.empty()) {
    std::string home = platform::homeDir();
    docs = home.empty() ? "Documents" : joinPath(home, "Documents");
  }
  return joinPath(docs, "Pagevane");
}

void setDefaultOutputFolder(std::string dir) { g_defaultOut = std::move(dir); }
const std::string& defaultOutputFolder() { return g_defaultOut; }

std::string validDir(const std::string& folder) {
  if (isDir(folder)) return folder;
  (void)makeDirs(g_defaultOut);
  return g_defaultOut;
}

std::string targetDir(const Upload& up) { return validDir(up.field("outDir")); }

Error saveErr(const std::string& folder, const Error& cause) {
  return Error::wrap(
      fmt::format("couldn't save to {}. Check that the folder exists, you can write to it and the "
                  "disk isn't full. ({})",
                  folder, cause.text()),
      cause);
}

Result<std::string> uniquePath(const std::string& folder, const std::string& name) {
  std::string ext = extOf(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  std::string candidate = joinPath(folder, name);
  for (int n = 2;; n++) {
    if (pathState(candidate) == PathState::missing) return candidate;
    if (n > kMaxCandidates)
      return saveErr(folder, errorf("no free name for {} after {} tries", quote(name), kMaxCandidates));
    candidate = joinPath(folder, fmt::format("{} ({}){}", stem, n, ext));
  }
}

Status moveFile(const std::string& from, const std::string& to, bool* taken) {
  bool exists = false;
  if (taken) *taken = false;
  Status st = platform::renameNoReplace(from, to, exists);
  if (!st) return ok;
  if (exists) {
    if (taken) *taken = true;
    return st;
  }
  // Typically another file system than the temp folder's: copy under a hidden
  // name of our own, created exclusively, so that neither a user's file nor
  // another request's copy is ever written into, then rename into place.
  std::string part = joinPath(dirOf(to), hiddenName(".part"));
  if (auto e = copyFile(from, part, Create::exclusive)) return e;
  st = platform::renameNoReplace(part, to, exists);
  if (st) {
    removeFile(part);
    if (taken) *taken = exists;
    return st;
  }
  return ok;
}

Status publisher::mkdir(const std::string& folder) {
  if (auto e = makeDirs(folder)) return saveErr(folder, *e);
  dirs.push_back(folder);
  return ok;
}

// The wanted name behind a name uniquePath made: "report (3).pdf" -> "report.pdf".
static std::string wantedName(const std::string& name) {
  static const std::regex counter(R"(^(.*) \(\d+\)$)");
  std::string ext = extOf(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  std::smatch m;
  if (std::regex_match(stem, m, counter)) return m[1].str() + ext;
  return name;
}

Status publisher::add(const std::string& staged, const std::string& dest, bool pdfChecked) {
  std::string name = lastElement(dest);
  auto size = fileSize(staged);
  if (!size) return errorf("the converter produced no output for {}", name);
  if (*size == 0) return errorf("the converter produced an empty file for {}", name);
  if (iequals(extOf(dest), ".pdf") && !pdfChecked && !pdfCheck(staged))
    return errorf("the result for {} didn't pass a PDF check, so it wasn't saved", name);
  std::string folder = dirOf(dest);
  std::string to = dest;
  for (int attempt = 0;; attempt++) {
    bool taken = false;
    Status st = moveFile(staged, to, &taken);
    if (!st) break;
    if (!taken || attempt >= 100) return saveErr(folder, *st);
    // Another request or program took the name after it was chosen.
    auto next = uniquePath(folder, wantedName(lastElement(to)));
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
  committed_ = true;
  return ok;
}

void publisher::rollback() {
  for (const auto& f : files) removeFile(f);
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) removeEmptyDir(*it);
  files.clear();
  dirs.clear();
}

}  // namespace pv
