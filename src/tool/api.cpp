// The API's side of a tool: the multipart form streams into a work folder,
// the fields are read by the catalogue, and the runner does the rest. The
// conversion limit also ends when the client goes away. Passwords leave the
// form's fields for the tool's inputs as soon as the form is in, and the
// fields they came in are wiped.
#include "tool/api.h"

#include <nlohmann/json.hpp>

#include "core/secret.h"
#include "files/output.h"
#include "files/upload.h"
#include "tool/runner.h"

namespace pv {

namespace {

// The field's values, wiped and gone from the form; its first value (if
// any) is handed over.
Secret takeField(Upload& up, const std::string& key) {
  auto it = up.fields.find(key);
  if (it == up.fields.end()) return Secret();
  Secret first = it->second.empty() ? Secret() : Secret(std::move(it->second.front()));
  for (auto& v : it->second) wipe(v);
  up.fields.erase(it);
  return first;
}

void wipeStrings(nlohmann::json& j) {
  if (j.is_string()) wipe(j.get_ref<std::string&>());
  if (j.is_array())
    for (auto& item : j) wipeStrings(item);
}

// The per-file passwords: a JSON array of strings in the order of the files,
// an empty string for a file given none; the array may stop before the last
// file. A malformed field is refused without a word of what it held.
Result<std::vector<Secret>> takePasswords(Upload& up) {
  Secret raw = takeField(up, "passwords");
  std::vector<Secret> passwords;
  if (raw.empty()) return passwords;
  auto j = nlohmann::json::parse(raw.text(), nullptr, false);
  Error malformed("couldn't read the passwords: send a JSON array of strings, one for each file in order");
  if (!j.is_array()) {
    wipeStrings(j);
    return malformed;
  }
  if (j.size() > up.paths.size()) {
    wipeStrings(j);
    return errorf("{} passwords were sent for {} file{}", j.size(), up.paths.size(), up.paths.size() == 1 ? "" : "s");
  }
  for (auto& item : j) {
    if (!item.is_string()) {
      wipeStrings(j);
      return malformed;
    }
    passwords.emplace_back(std::move(item.get_ref<std::string&>()));
  }
  return passwords;
}

}  // namespace

Status readToolForm(Call& c, const Tool& tool, Upload& up, ToolInputs& in) {
  const ToolEntry* entry = findToolEntry(tool.id);
  if (!entry) throw std::logic_error("no entry in the catalogue for the tool " + tool.id);
  if (auto st = saveUploads(c, up, tool.flush, tool.fileFields); !st) return st.error();
  in.paths = up.paths;
  in.names = up.names;
  in.attached = up.attached;
  in.workDir = up.workDir();
  in.flushed = [&up] { return up.flushed(); };
  // Only PDFs have passwords; other tools ignore the field.
  auto passwords = takePasswords(up);
  if (entry->kind == "pdf") {
    if (!passwords) return passwords.error();
    in.passwords = std::move(*passwords);
  }
  for (const auto& opt : entry->options)
    if (opt.type == OptionEntry::Type::secret) in.secrets[opt.key] = takeField(up, opt.key);
  return ok;
}

Route toolRoute(Tool tool, std::chrono::milliseconds limit, std::string defaultOutDir,
                std::shared_ptr<ProgressBoard> board) {
  const ToolEntry* entry = findToolEntry(tool.id);
  if (!entry || entry->route.empty()) throw std::logic_error("no route in the catalogue for the tool " + tool.id);
  return Route{entry->route, [entry, tool = std::move(tool), limit, out = std::move(defaultOutDir), board](Call& c) -> Result<Reply> {
                 Upload up;
                 ToolInputs in;
                 if (auto st = readToolForm(c, tool, up, in); !st) return st.error();
                 RunRequest rq;
                 std::shared_ptr<void> held;
                 if (auto it = up.fields.find("progress"); board && it != up.fields.end() && !it->second.empty()) {
                   auto h = board->hold(it->second.front());
                   if (!h) return h.error();
                   held = std::move(*h);
                   rq.progress = board->reporter(it->second.front());
                 }
                 rq.tool = &tool;
                 rq.entry = entry;
                 rq.field = [&up](const std::string& key) -> const std::string* {
                   auto it = up.fields.find(key);
                   return it == up.fields.end() || it->second.empty() ? nullptr : &it->second.front();
                 };
                 rq.outDir = [&] { return targetDir(up, out); };
                 rq.parent = requestCtx();
                 rq.limit = limit;
                 return runTool(rq, in);
               }};
}

}  // namespace pv
