// Replies: JSON success and error replies, clean-up after the reply, and the
// request-scoped contexts. nlohmann/json is slow to compile, so this is the
// one HTTP file that uses it.
#include "http/http.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "core/text.h"
#include "http/connection.h"
#include "platform/socket.h"

namespace pv {

static std::string escapeMarkup(const std::string& body) {
  // The page inserts some texts into HTML: never let markup characters through raw.
  std::string out;
  out.reserve(body.size() + 1);
  for (char ch : body) {
    if (ch == '<') out += "\\u003c";
    else if (ch == '>') out += "\\u003e";
    else if (ch == '&') out += "\\u0026";
    else out += ch;
  }
  out += '\n';
  return out;
}

static std::string jsonText(const nlohmann::ordered_json& j) {
  return escapeMarkup(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

static void writeJson(Call& c, int status, const nlohmann::ordered_json& j) {
  c.res.status = status;
  c.res.set_content(jsonText(j), "application/json");
}

static nlohmann::ordered_json resultJson(const result& r) {
  nlohmann::ordered_json j;
  j["files"] = r.files;
  j["dir"] = r.dir;
  if (!r.note.empty()) j["note"] = r.note;
  if (!r.sizes.empty()) j["sizes"] = r.sizes;
  return j;
}

std::string errorSentence(const Error& e) {
  if (auto limit = e.sizeLimitInChain()) {
    return fmt::format(
        "these files are too large to convert in one go (limit {}). Try fewer or smaller files",
        human(*limit));
  }
  return e.text();
}

std::string replyText(const result& r) { return jsonText(resultJson(r)); }

std::string replyText(const Error& e) {
  nlohmann::ordered_json j;
  j["error"] = errorSentence(e);
  return jsonText(j);
}

namespace {

void jsonOut(Call& c, const result& r) { writeJson(c, 200, resultJson(r)); }

void jsonOut(Call& c, const JsonObject& obj) {
  nlohmann::json j = nlohmann::json::object();  // sorted keys, as a map
  for (const auto& [k, v] : obj) std::visit([&, &k = k](const auto& x) { j[k] = x; }, v);
  writeJson(c, 200, nlohmann::ordered_json(j));
}

void jsonErr(Call& c, const Error& e);

void jsonOut(Call& c, const JsonText& j) {
  c.res.status = 200;
  c.res.set_content(escapeMarkup(j.text), "application/json");
}

void jsonOut(Call& c, const FileBody& f) {
  auto size = fileSize(f.path);
  std::FILE* in = size ? openFile(f.path, "rb") : nullptr;
  if (!in) return jsonErr(c, errorf("couldn't read {}: {}", quote(f.path), size ? "it cannot be opened" : size.error().text()));
  auto file = std::shared_ptr<std::FILE>(in, std::fclose);
  auto read = std::make_shared<size_t>(0);
  c.res.status = 200;
  // The body is asked for in order, so the file is read straight through.
  c.res.set_content_provider(static_cast<size_t>(*size), f.type,
                             [file, read](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buf[64 * 1024];
                               if (offset != *read) return false;
                               size_t n = std::fread(buf, 1, std::min(length, sizeof buf), file.get());
                               *read += n;
                               return n > 0 && sink.write(buf, n);
                             });
}

void jsonErr(Call& c, const Error& e) {
  nlohmann::ordered_json j;
  j["error"] = errorSentence(e);
  if (!e.details().empty()) j["details"] = e.details();
  writeJson(c, 400, j);
}

}  // namespace

void reply(Call& c, const Result<Reply>& r) {
  if (!r) return jsonErr(c, r.error());
  std::visit([&](const auto& v) { jsonOut(c, v); }, *r);
}

namespace {
// The parent of every request's context: cancelled once, when the program closes.
const std::shared_ptr<Context>& programCtx() {
  // Never destroyed: requests may still run while the process exits.
  static const auto* ctx = new std::shared_ptr<Context>(Context::background());
  return *ctx;
}
}  // namespace

Ctx requestCtx() {
  intptr_t sock = currentSocket();
  if (sock < 0) return programCtx();
  return Context::withProbe([sock] { return platform::net::peerGone(sock); }, programCtx());
}

void cancelAllRequests() { programCtx()->cancel(); }

void afterReply(std::function<void()> fn) {
  if (auto* q = AfterReplyQueue::current()) q->add(std::move(fn));
  else fn();
}

std::string queryValue(const Call& c, const std::string& key) {
  return c.req.has_param(key) ? c.req.get_param_value(key, 0) : "";
}

Status declaredBodyWithin(const Call& c, int64_t limit) {
  if (!c.req.has_header("Content-Length")) return ok;
  auto declared = std::strtoull(c.req.get_header_value("Content-Length").c_str(), nullptr, 10);
  if (declared > static_cast<uint64_t>(limit)) return Error::sizeLimit(limit);
  return ok;
}

void Call::closeAfterReply() {
  res.set_header("Connection", "close");
  markCloseAfterReply();
}

}  // namespace pv
