// The opened files' inbox and its routes. Paths come from the user's own
// starts of the program (the command line, a file manager, a second start
// through the token-guarded hand-over); the page asks for them by number, so
// no path from the page is ever read.
#include "files/opened.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "core/text.h"

namespace pv {

// Checks the paths before taking the lock, so slow disk access holds up no other call. Each
// rejected path adds exactly one message, and handleHandOver relies on that to count the accepted
// files. When every path is rejected, no batch is made or extended.
std::vector<std::string> OpenedFiles::add(const std::string& tool, const std::vector<std::string>& paths) {
  std::vector<std::string> problems;
  std::vector<OpenedFile> files;
  for (const std::string& p : paths) {
    if (isDir(p)) {
      problems.push_back(fmt::format("couldn't open {}: it is a folder", quote(p)));
      continue;
    }
    auto size = fileSize(p);
    if (!size) {
      problems.push_back(fmt::format("couldn't open {}: no such file", quote(p)));
      continue;
    }
    files.push_back({0, p, lastElement(p), *size});
  }
  if (files.empty()) return problems;
  std::lock_guard<std::mutex> lock(mu_);
  // Read under the lock, as in since(): a file joins while the gap is below quiet_ and since()
  // releases a batch once it isn't, so a released batch never grows.
  auto now = std::chrono::steady_clock::now();
  for (OpenedFile& f : files) f.id = nextFile_++;
  OpenedBatch* open = nullptr;
  // Only the newest batch can be joined: files for tools A, B, A make three batches even when they
  // come at once.
  if (!batches_.empty() && batches_.back().tool == tool && now - batches_.back().last < quiet_)
    open = &batches_.back();
  if (!open) {
    // Batches are never removed, so size + 1 gives ids 1, 2, 3 without gaps, in order of arrival.
    batches_.push_back({static_cast<int64_t>(batches_.size()) + 1, tool, {}, now});
    open = &batches_.back();
  }
  open->files.insert(open->files.end(), files.begin(), files.end());
  // Each arrival restarts the wait: with 1000 ms, files at 0, 800 and 1600 ms share one batch.
  open->last = now;
  return problems;
}

std::vector<OpenedBatch> OpenedFiles::since(int64_t after) {
  std::lock_guard<std::mutex> lock(mu_);
  auto now = std::chrono::steady_clock::now();
  std::vector<OpenedBatch> out;
  for (const OpenedBatch& b : batches_) {
    if (b.id <= after) continue;
    // A batch still open holds back the later ones too, so the page sees
    // them in the order they came.
    if (now - b.last < quiet_) break;
    out.push_back(b);
  }
  return out;
}

// File ids start at 1, so the 0 that numberParam gives for a missing id finds nothing.
std::string OpenedFiles::pathOf(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const OpenedBatch& b : batches_)
    for (const OpenedFile& f : b.files)
      if (f.id == id) return f.path;
  return "";
}

void OpenedFiles::seen() {
  std::lock_guard<std::mutex> lock(mu_);
  seen_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point OpenedFiles::lastSeen() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

namespace {

// Missing or non-numeric text gives 0, which as "after" means every batch.
int64_t numberParam(const Call& c, const std::string& key) {
  std::string v = queryValue(c, key);
  return v.empty() ? 0 : std::strtoll(v.c_str(), nullptr, 10);
}

constexpr size_t kHandOverLimit = 4 << 20;

}  // namespace

Result<Reply> handleOpened(OpenedFiles& opened, Call& c) {
  opened.seen();
  nlohmann::ordered_json batches = nlohmann::ordered_json::array();
  for (const OpenedBatch& b : opened.since(numberParam(c, "after"))) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const OpenedFile& f : b.files) files.push_back({{"id", f.id}, {"name", f.name}, {"size", f.size}});
    batches.push_back({{"id", b.id}, {"tool", b.tool}, {"files", files}});
  }
  nlohmann::ordered_json j;
  j["batches"] = batches;
  // dump throws on invalid UTF-8 by default, and a file name may hold some; replacing the bad
  // bytes keeps the reply going.
  return JsonText{j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<Reply> handleOpenedFile(OpenedFiles& opened, Call& c) {
  opened.seen();
  std::string path = opened.pathOf(numberParam(c, "id"));
  if (path.empty()) return Error("no such opened file");
  return FileBody{path, "application/octet-stream"};
}

Result<Reply> handleHandOver(OpenedFiles& opened, const std::function<void()>& raise, Call& c) {
  if (c.req.method != "POST") return Error("send the files with POST");
  if (auto st = declaredBodyWithin(c, kHandOverLimit); !st) return st.error();
  std::string body;
  if (c.body) {
    bool tooLong = false;
    bool read = (*c.body)([&](const char* data, size_t n) {
      // Counted before appending, so body never grows past the limit whatever length was declared.
      tooLong = body.size() + n > kHandOverLimit;
      if (!tooLong) body.append(data, n);
      return !tooLong;
    });
    // Stopping the reader may make it report failure too, so the size is tested first.
    if (tooLong) return Error::sizeLimit(kHandOverLimit);
    if (!read) return Error("the connection broke off before the whole request arrived");
  }
  auto j = nlohmann::json::parse(body, nullptr, false);
  Error malformed("couldn't read the hand-over: send {\"tool\": text, \"files\": [paths]}");
  // A parse failure gives a discarded value, not an exception. is_object must come first, since
  // value() throws on anything else.
  if (!j.is_object() || !j.value("files", nlohmann::json()).is_array()) return malformed;
  std::vector<std::string> paths;
  for (const auto& f : j["files"]) {
    // One non-string entry refuses the whole request before add has taken anything.
    if (!f.is_string()) return malformed;
    paths.push_back(f.get<std::string>());
  }
  std::string tool = j.contains("tool") && j["tool"].is_string() ? j["tool"].get<std::string>() : "";
  std::vector<std::string> problems = opened.add(tool, paths);
  if (raise) raise();
  // Five paths with two problems report 3.
  JsonObject out{{"files", static_cast<int64_t>(paths.size() - problems.size())}};
  std::string note;
  for (const std::string& p : problems) note += (note.empty() ? "" : "; ") + p;
  if (!note.empty()) out.push_back({"note", note});
  return out;
}

// The handlers keep a pointer to opened, which must outlive the routes; raise is copied.
std::vector<Route> openedRoutes(OpenedFiles& opened, std::function<void()> raise) {
  OpenedFiles* o = &opened;
  return {{"/api/opened", [o](Call& c) { return handleOpened(*o, c); }},
          {"/api/opened/file", [o](Call& c) { return handleOpenedFile(*o, c); }},
          {"/api/hand-over", [o, raise](Call& c) { return handleHandOver(*o, raise, c); }}};
}

}  // namespace pv
