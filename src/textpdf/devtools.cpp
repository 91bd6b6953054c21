// The DevTools protocol over the browser's pipe: each message one JSON text
// ended by a NUL byte. Commands are numbered; the replies come back by number,
// with events in between, which are kept until someone waits for them. Tabs
// are attached as flat sessions, so that one pipe carries them all.
//
// nlohmann/json is slow to compile, so this stays the one file of Text to PDF
// that uses it.
#include "textpdf/devtools.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>

#include "core/files.h"

namespace pv {

using json = nlohmann::json;
using Clock = Context::Clock;

namespace {

// Printed PDFs come back through a stream read in pieces of this size, so
// that a large one never sits whole in a single message; most fit in one.
constexpr int kReadPiece = 8 << 20;
// Far above any message of ours; a browser gone wrong must not fill memory.
constexpr size_t kMessageMax = 64u << 20;

int8_t base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; false on any other byte.
bool base64Decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < in.size() && in[i] != '='; i++) {
    int8_t v = base64Value(static_cast<unsigned char>(in[i]));
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  for (; i < in.size(); i++)
    if (in[i] != '=') return false;
  return true;
}

}  // namespace

struct devtoolsPrinter::impl {
  std::unique_ptr<platform::channelProcess> proc;
  std::string in;                // bytes received, not yet a whole message
  std::deque<json> events;       // events that nobody waited for yet
  int64_t nextId = 1;
  failure why = failure::none;
  std::string session;  // of the tab every file is printed in, once opened

  Error fail(failure f, std::string text) {
    why = f;
    return Error(std::move(text));
  }

  // The next whole message, reading as needed.
  Result<json> next(const Ctx& ctx, Clock::time_point until) {
    for (;;) {
      auto nul = in.find('\0');
      if (nul != std::string::npos) {
        json m = json::parse(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(nul), nullptr, false);
        in.erase(0, nul + 1);
        if (m.is_discarded() || !m.is_object()) continue;  // not ours to judge
        return m;
      }
      if (in.size() > kMessageMax) return fail(failure::stopped, "the browser sent a message too large");
      char buf[65536];
      auto r = proc->receive(buf, sizeof buf, ctx, until);
      if (r.eof) return fail(failure::stopped, "the browser closed its pipe");
      if (r.n == 0) return fail(failure::timedOut, "the browser did not answer in time");
      in.append(buf, r.n);
    }
  }

  // Sends a command without waiting for its reply.
  Status post(const std::string& method, json params, const std::string& toSession, const Ctx& ctx) {
    json cmd = {{"id", nextId++}, {"method", method}, {"params", std::move(params)}};
    if (!toSession.empty()) cmd["sessionId"] = toSession;
    std::string text = cmd.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\0';
    if (auto e = proc->send(text, ctx))
      return fail(ctx && ctx->done() ? failure::timedOut : failure::stopped, e->text());
    return ok;
  }

  // Sends a command and waits for its reply; events meanwhile are kept.
  Result<json> call(const std::string& method, json params, const std::string& toSession,
                    const Ctx& ctx, Clock::time_point until) {
    int64_t id = nextId;
    if (auto e = post(method, std::move(params), toSession, ctx)) return *e;
    for (;;) {
      auto m = next(ctx, until);
      if (!m) return m.error();
      auto mid = m->find("id");
      if (mid == m->end()) {
        if (m->contains("method")) events.push_back(std::move(*m));
        continue;
      }
      if (!mid->is_number_integer() || mid->get<int64_t>() != id) continue;
      if (auto err = m->find("error"); err != m->end()) {
        std::string text = err->is_object() ? err->value("message", std::string("error")) : "error";
        return fail(failure::refused, method + ": " + text);
      }
      auto res = m->find("result");
      return res != m->end() && res->is_object() ? *res : json::object();
    }
  }

  // Waits for an event of `ofSession` for which `match` holds, kept or new.
  Status waitFor(const std::string& ofSession, const std::function<bool(const json&)>& match,
                 const Ctx& ctx, Clock::time_point until) {
    auto fits = [&](const json& m) {
      return m.value("sessionId", std::string()) == ofSession && match(m);
    };
    for (auto it = events.begin(); it != events.end(); ++it) {
      if (fits(*it)) {
        events.erase(it);
        return ok;
      }
    }
    for (;;) {
      auto m = next(ctx, until);
      if (!m) return m.error();
      if (!m->contains("method")) continue;
      if (fits(*m)) return ok;
      events.push_back(std::move(*m));
      if (events.size() > 1000) events.pop_front();  // nobody waits for those
    }
  }

  // A crashed tab never loads nor prints: its event ends the wait at once.
  static bool crashed(const json& m) { return m.value("method", std::string()) == "Inspector.targetCrashed"; }

  // The request's one tab: the browser's own first one when it lists it,
  // so that no second renderer has to start, else a new one. It stays open
  // for every file: a tab per file would cost a renderer start and the
  // round trips of attaching each time.
  Status openTab(const Ctx& ctx, Clock::time_point until) {
    auto targets = call("Target.getTargets", json::object(), "", ctx, until);
    if (!targets) return targets.error();
    std::string targetId;
    const json& infos = targets->value("targetInfos", json::array());
    for (const auto& t : infos)
      if (t.is_object() && t.value("type", std::string()) == "page" && !t.value("attached", false)) {
        targetId = t.value("targetId", std::string());
        break;
      }
    if (targetId.empty()) {
      auto target = call("Target.createTarget", {{"url", "about:blank"}}, "", ctx, until);
      if (!target) return target.error();
      targetId = target->value("targetId", std::string());
    }
    auto attached = call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, "", ctx, until);
    if (!attached) return attached.error();
    std::string s = attached->value("sessionId", std::string());
    for (const char* enable : {"Page.enable", "Inspector.enable"})
      if (auto r = call(enable, json::object(), s, ctx, until); !r) return r.error();
    if (auto r = call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, s, ctx, until); !r)
      return r.error();
    session = s;
    return ok;
  }

  Status print(const Ctx& ctx, const std::string& url, const std::string& pdf) {
    auto until = Clock::time_point::max();
    if (session.empty())
      if (auto e = openTab(ctx, until)) return e;
    const std::string& s = session;
    auto nav = call("Page.navigate", {{"url", url}}, s, ctx, until);
    if (!nav) return nav.error();
    if (auto e = nav->value("errorText", std::string()); !e.empty())
      return fail(failure::refused, "Page.navigate: " + e);
    std::string loader = nav->value("loaderId", std::string());
    bool broke = false;
    auto loaded = waitFor(
        s,
        [&](const json& m) {
          if (crashed(m)) return broke = true;
          if (m.value("method", std::string()) != "Page.lifecycleEvent") return false;
          const json& p = m.value("params", json::object());
          return p.value("name", std::string()) == "load" && p.value("loaderId", std::string()) == loader;
        },
        ctx, until);
    if (loaded) return loaded;
    if (broke) return fail(failure::refused, "the page crashed");

    // What the browser's own --print-to-pdf asks for.
    json params = {{"printBackground", true},
                   {"preferCSSPageSize", true},
                   {"displayHeaderFooter", false},
                   {"transferMode", "ReturnAsStream"}};
    auto printed = call("Page.printToPDF", std::move(params), s, ctx, until);
    if (!printed) return printed.error();
    std::string stream = printed->value("stream", std::string());
    // The stream belongs to the tab's session. Its closing needs no answer:
    // a reply nobody waits for is skipped by the next call.
    if (auto e = copyStream(stream, s, pdf, ctx, until)) return e;
    return post("IO.close", {{"handle", stream}}, s, ctx);
  }

  Status copyStream(const std::string& stream, const std::string& tab, const std::string& pdf,
                    const Ctx& ctx, Clock::time_point until) {
    auto out = FileWriter::create(pdf);
    if (!out) return fail(failure::refused, out.error().text());
    std::string piece;
    for (;;) {
      auto r = call("IO.read", {{"handle", stream}, {"size", kReadPiece}}, tab, ctx, until);
      if (!r) return r.error();
      const json& data = r->value("data", json(""));
      if (!data.is_string()) return fail(failure::refused, "IO.read: no data");
      const std::string& text = data.get_ref<const std::string&>();
      if (r->value("base64Encoded", false)) {
        if (!base64Decode(text, piece)) return fail(failure::refused, "IO.read: bad base64");
        if (auto e = out->write(piece.data(), piece.size())) return fail(failure::refused, e->text());
      } else if (auto e = out->write(text.data(), text.size())) {
        return fail(failure::refused, e->text());
      }
      if (r->value("eof", false)) break;
    }
    // Like the PDF the browser writes itself: the publisher decides on flushing.
    if (auto e = out->finish(false)) return fail(failure::refused, e->text());
    return ok;
  }
};

devtoolsPrinter::devtoolsPrinter(std::unique_ptr<impl> p) : p_(std::move(p)) {}

devtoolsPrinter::~devtoolsPrinter() = default;

Result<std::unique_ptr<devtoolsPrinter>> devtoolsPrinter::start(
    const std::vector<std::string>& argv, const platform::ProcessOptions& opts, const Ctx& ctx,
    Clock::time_point until, failure& why) {
  why = failure::none;
  auto proc = platform::startWithChannel(argv, opts);
  if (!proc) {
    why = failure::stopped;
    return proc.error();
  }
  auto p = std::make_unique<impl>();
  p->proc = std::move(*proc);
  // The first answer proves that the browser reads its pipe at all.
  Status st;
  try {
    auto v = p->call("Browser.getVersion", json::object(), "", ctx, until);
    if (!v) st = v.error();
  } catch (const json::exception& e) {
    st = p->fail(failure::refused, e.what());
  }
  if (st) {
    why = p->why;
    return *st;
  }
  return std::unique_ptr<devtoolsPrinter>(new devtoolsPrinter(std::move(p)));
}

Status devtoolsPrinter::print(const Ctx& ctx, const std::string& url, const std::string& pdf,
                              failure& why) {
  p_->why = failure::none;
  Status st;
  try {
    st = p_->print(ctx, url, pdf);
  } catch (const json::exception& e) {
    // A reply of an unexpected shape: the browser is not one we can drive.
    st = p_->fail(failure::refused, e.what());
  }
  why = st ? p_->why : failure::none;
  if (st && ctx && ctx->done()) why = failure::timedOut;
  return st;
}

platform::ProcessOutcome devtoolsPrinter::stop(Clock::duration grace) {
  return p_->proc->finish(grace);
}

}  // namespace pv
