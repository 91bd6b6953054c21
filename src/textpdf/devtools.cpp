// The DevTools protocol over the browser's pipe: each message one JSON text
// ended by a NUL byte. Commands are numbered; the replies come back by number,
// with events in between. Tabs are attached as flat sessions, so that one
// pipe carries them all, and several print at once.
//
// nlohmann/json is slow to compile, so this stays the one file of Text to PDF
// that uses it.
#include "textpdf/devtools.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace pv {

using Json = nlohmann::json;
using Clock = Context::Clock;

namespace {

// Printed PDFs come back through a stream read in pieces of this size, so
// that a large one never sits whole in a single message; most fit in one.
constexpr int kReadPiece = 8 << 20;
// Far above any message of ours; a browser gone wrong must not fill memory.
constexpr size_t kMessageMax = 64u << 20;
// A page up to this size goes to a tab that already shows one of the
// request's pages as its text, in place of a navigation: a new document costs
// the browser more than laying out a page of text. Larger ones are loaded from
// their file, as their layout outweighs that.
constexpr int64_t kHandedPageMax = 1 << 20;
// How long the replies a dead browser sent before its end are read.
constexpr auto kLastWordsLimit = std::chrono::seconds(2);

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

struct DevtoolsPrinter::impl {
  std::unique_ptr<platform::ChannelProcess> proc;
  std::string in;                // bytes received, not yet a whole message
  int64_t nextId = 1;
  Failure why = Failure::none;

  Error fail(Failure f, std::string text) {
    why = f;
    return Error(std::move(text));
  }

  // The next whole message, reading as needed.
  Result<Json> next(const Ctx& ctx, Clock::time_point until) {
    for (;;) {
      auto nul = in.find('\0');
      if (nul != std::string::npos) {
        Json m = Json::parse(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(nul), nullptr, false);
        in.erase(0, nul + 1);
        if (m.is_discarded() || !m.is_object()) continue;  // not ours to judge
        return m;
      }
      if (in.size() > kMessageMax) return fail(Failure::stopped, "the browser sent a message too large");
      char buf[65536];
      auto r = proc->receive(buf, sizeof buf, ctx, until);
      if (r.eof) return fail(Failure::stopped, "the browser closed its pipe");
      if (r.n == 0) return fail(Failure::timedOut, "the browser did not answer in time");
      in.append(buf, r.n);
    }
  }

  // Sends a command without waiting for its reply.
  Status post(const std::string& method, Json params, const std::string& toSession, const Ctx& ctx) {
    Json cmd = {{"id", nextId++}, {"method", method}, {"params", std::move(params)}};
    if (!toSession.empty()) cmd["sessionId"] = toSession;
    std::string text = cmd.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\0';
    if (auto st = proc->send(text, ctx); !st)
      return fail(ctx && ctx->done() ? Failure::timedOut : Failure::stopped, st.error().text());
    return ok;
  }

  // Sends a command and waits for its reply; events meanwhile are kept.
  Result<Json> call(const std::string& method, Json params, const std::string& toSession,
                    const Ctx& ctx, Clock::time_point until) {
    int64_t id = nextId;
    if (auto st = post(method, std::move(params), toSession, ctx); !st) return st.error();
    for (;;) {
      auto m = next(ctx, until);
      if (!m) return m.error();
      auto mid = m->find("id");  // events are of no use before the printing starts
      if (mid == m->end() || !mid->is_number_integer() || mid->get<int64_t>() != id) continue;
      if (auto err = m->find("error"); err != m->end()) {
        std::string text = err->is_object() ? err->value("message", std::string("error")) : "error";
        return fail(Failure::refused, method + ": " + text);
      }
      auto res = m->find("result");
      return res != m->end() && res->is_object() ? *res : Json::object();
    }
  }

  // A tab for printing, attached: the browser's own first one when it is
  // free, so that no further renderer has to start, else a new one. Tabs stay
  // open for the whole request: one per file would cost a renderer start and
  // the round trips of attaching each time.
  Result<std::string> openTab(const Ctx& ctx, Clock::time_point until) {
    auto targets = call("Target.getTargets", Json::object(), "", ctx, until);
    if (!targets) return targets.error();
    std::string targetId;
    const Json& infos = targets->value("targetInfos", Json::array());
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
      if (auto r = call(enable, Json::object(), s, ctx, until); !r) return r.error();
    if (auto r = call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, s, ctx, until); !r)
      return r.error();
    return s;
  }

  // One tab's place in the print of its current job.
  struct Tab {
    std::string session;
    enum class Step { idle, navigating, loading, replacing, printing, reading } at = Step::idle;
    size_t job = 0;
    std::string frame;                   // its main frame, once a page was loaded
    Clock::time_point until;
    int64_t waiting = 0;                 // the command whose reply moves it on
    std::string loader, stream;          // of the current job
    std::vector<std::string> loadsSeen;  // load events that came before the navigation's reply
    std::optional<FileWriter> out;
  };

  // The text of a job's page when its tab can be handed it whole: the tab
  // shows one of the request's pages, and this one is small and readable.
  static std::optional<std::string> handedPage(const Tab& t, const job& j) {
    if (t.frame.empty() || j.page.empty()) return std::nullopt;
    auto size = fileSize(j.page);
    if (!size || *size > kHandedPageMax) return std::nullopt;
    auto html = readFile(j.page);
    if (!html) return std::nullopt;
    return std::move(*html);
  }

  static size_t earliestAtWork(const std::vector<Tab>& tabs) {
    size_t job = SIZE_MAX;
    for (const auto& t : tabs)
      if (t.at != Tab::Step::idle) job = std::min(job, t.job);
    return job == SIZE_MAX ? 0 : job;
  }

  // The job a browser that closed its pipe is put down to. The replies it
  // sent before its end are read first, so that only commands it truly left
  // unanswered count. Of those, the one sent first is the one it had been
  // at longest: most often the print it died on, while the others' reads
  // and loads came after it. A browser that died with no command of ours
  // open (a page loading) is put down to the earliest job at work.
  size_t blameStopped(const Ctx& ctx, std::vector<Tab>& tabs) {
    Failure kept = why;
    auto until = Clock::now() + kLastWordsLimit;
    for (;;) {
      auto m = next(ctx, until);
      if (!m) break;
      auto mid = m->find("id");
      if (mid == m->end() || !mid->is_number_integer()) continue;
      for (auto& t : tabs)
        if (t.waiting == mid->get<int64_t>()) t.waiting = 0;
    }
    why = kept;
    const Tab* pick = nullptr;
    for (const auto& t : tabs)
      if (t.at != Tab::Step::idle && t.waiting != 0 && (!pick || t.waiting < pick->waiting)) pick = &t;
    return pick ? pick->job : earliestAtWork(tabs);
  }

  // The jobs go out to the tabs in order, each as soon as one is free; the
  // replies and events that come back move each tab on. At the first failure
  // everything stops: the caller ends this browser.
  Status printAll(const Ctx& ctx, const std::vector<job>& jobs, size_t tabCount, Clock::duration limit,
                  Clock::time_point firstStart, size_t& failed) {
    failed = 0;
    std::vector<Tab> tabs(std::min(tabCount, jobs.size()));
    for (auto& t : tabs) {
      auto opened = openTab(ctx, Clock::time_point::max());
      if (!opened) return opened.error();
      t.session = *opened;
    }
    size_t queued = 0;
    auto failAt = [&](const Tab& t, Failure f, std::string text) {
      failed = t.job;
      return fail(f, std::move(text));
    };
    // A command that could not be sent never reached the browser: when its
    // pipe is gone, the failure is put down by what was left unanswered.
    auto postFailed = [&](Tab& t, Status st) -> Status {
      t.waiting = 0;
      failed = why == Failure::stopped ? blameStopped(ctx, tabs) : t.job;
      return st;
    };
    auto begin = [&](Tab& t) -> Status {
      if (queued == jobs.size()) {
        t.at = Tab::Step::idle;
        return ok;
      }
      t.job = queued++;
      t.until = (t.job == 0 ? firstStart : Clock::now()) + limit;
      t.loader.clear();
      t.loadsSeen.clear();
      if (auto html = handedPage(t, jobs[t.job])) {
        // The document's text is replaced at once; it is whole when the reply comes.
        t.at = Tab::Step::replacing;
        t.waiting = nextId;
        if (auto st = post("Page.setDocumentContent", {{"frameId", t.frame}, {"html", std::move(*html)}},
                           t.session, ctx);
            !st)
          return postFailed(t, st);
        return ok;
      }
      t.at = Tab::Step::navigating;
      t.waiting = nextId;
      if (auto st = post("Page.navigate", {{"url", jobs[t.job].url}}, t.session, ctx); !st)
        return postFailed(t, st);
      return ok;
    };
    auto printNow = [&](Tab& t) -> Status {
      t.at = Tab::Step::printing;
      t.waiting = nextId;
      // What the browser's own --print-to-pdf asks for.
      Json params = {{"printBackground", true},
                     {"preferCSSPageSize", true},
                     {"displayHeaderFooter", false},
                     {"transferMode", "ReturnAsStream"}};
      if (auto st = post("Page.printToPDF", std::move(params), t.session, ctx); !st)
        return postFailed(t, st);
      return ok;
    };
    auto readOn = [&](Tab& t) -> Status {
      t.at = Tab::Step::reading;
      t.waiting = nextId;
      if (auto st = post("IO.read", {{"handle", t.stream}, {"size", kReadPiece}}, t.session, ctx); !st)
        return postFailed(t, st);
      return ok;
    };
    auto busy = [&] {
      return std::any_of(tabs.begin(), tabs.end(), [](const Tab& t) { return t.at != Tab::Step::idle; });
    };

    for (auto& t : tabs)
      if (auto st = begin(t); !st) return st;
    while (busy()) {
      // The earliest deadline of a job at work bounds the wait.
      const Tab* first = nullptr;
      for (const auto& t : tabs)
        if (t.at != Tab::Step::idle && (!first || t.until < first->until)) first = &t;
      auto m = next(ctx, first->until);
      if (!m) {
        if (why == Failure::stopped) failed = blameStopped(ctx, tabs);
        else if (!(ctx && ctx->done())) failed = first->job;
        else failed = earliestAtWork(tabs);
        return m.error();
      }
      std::string session = m->value("sessionId", std::string());
      auto it = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.session == session; });
      if (it == tabs.end() || it->at == Tab::Step::idle) continue;
      Tab& t = *it;
      failed = t.job;  // for a reply whose shape throws

      auto mid = m->find("id");
      if (mid == m->end()) {
        const std::string method = m->value("method", std::string());
        if (method == "Inspector.targetCrashed") return failAt(t, Failure::refused, "the page crashed");
        if (method != "Page.lifecycleEvent") continue;
        const Json& p = m->value("params", Json::object());
        if (p.value("name", std::string()) != "load") continue;
        std::string loader = p.value("loaderId", std::string());
        if (t.at == Tab::Step::navigating) t.loadsSeen.push_back(loader);
        else if (t.at == Tab::Step::loading && loader == t.loader)
          if (auto st = printNow(t); !st) return st;
        continue;
      }
      if (!mid->is_number_integer() || mid->get<int64_t>() != t.waiting) continue;  // IO.close and the like
      if (auto err = m->find("error"); err != m->end()) {
        std::string text = err->is_object() ? err->value("message", std::string("error")) : "error";
        return failAt(t, Failure::refused, text);
      }
      const Json& res = m->value("result", Json::object());
      switch (t.at) {
        case Tab::Step::navigating: {
          if (auto e = res.value("errorText", std::string()); !e.empty())
            return failAt(t, Failure::refused, "Page.navigate: " + e);
          t.loader = res.value("loaderId", std::string());
          t.frame = res.value("frameId", std::string());
          t.at = Tab::Step::loading;
          t.waiting = 0;
          if (std::find(t.loadsSeen.begin(), t.loadsSeen.end(), t.loader) != t.loadsSeen.end())
            if (auto st = printNow(t); !st) return st;
          break;
        }
        case Tab::Step::replacing:
          if (auto st = printNow(t); !st) return st;
          break;
        case Tab::Step::printing: {
          t.stream = res.value("stream", std::string());
          auto out = FileWriter::create(jobs[t.job].pdf);
          if (!out) return failAt(t, Failure::refused, out.error().text());
          t.out.emplace(std::move(*out));
          if (auto st = readOn(t); !st) return st;
          break;
        }
        case Tab::Step::reading: {
          bool eof = false;
          if (auto st = writePiece(res, *t.out, eof); !st) return failAt(t, Failure::refused, st.error().text());
          if (!eof) {
            if (auto st = readOn(t); !st) return st;
            break;
          }
          // Like the PDF the browser writes itself: the publisher decides on flushing.
          auto st = t.out->finish(false);
          t.out.reset();
          if (!st) return failAt(t, Failure::refused, st.error().text());
          // Its closing needs no answer: a reply nobody waits for is skipped.
          // Nor does its failure matter: this PDF is whole, and a browser
          // gone fails the next command, if there is one.
          (void)post("IO.close", {{"handle", t.stream}}, t.session, ctx);
          why = Failure::none;
          if (auto st = begin(t); !st) return st;
          break;
        }
        default:
          break;
      }
    }
    return ok;
  }

  // Writes one IO.read reply's data; `eof` tells whether it was the last.
  static Status writePiece(const Json& r, FileWriter& out, bool& eof) {
    const Json& data = r.value("data", Json(""));
    if (!data.is_string()) return Error("IO.read: no data");
    const std::string& text = data.get_ref<const std::string&>();
    eof = r.value("eof", false);
    if (!r.value("base64Encoded", false)) return out.write(text.data(), text.size());
    std::string piece;
    if (!base64Decode(text, piece)) return Error("IO.read: bad base64");
    return out.write(piece.data(), piece.size());
  }
};

DevtoolsPrinter::DevtoolsPrinter(std::unique_ptr<impl> p) : p_(std::move(p)) {}

DevtoolsPrinter::~DevtoolsPrinter() = default;

Result<std::unique_ptr<DevtoolsPrinter>> DevtoolsPrinter::start(
    const std::vector<std::string>& argv, const platform::ProcessOptions& opts, const Ctx& ctx,
    Clock::time_point until, Failure& why) {
  why = Failure::none;
  auto proc = platform::startWithChannel(argv, opts);
  if (!proc) {
    why = Failure::stopped;
    return proc.error();
  }
  auto p = std::make_unique<impl>();
  p->proc = std::move(*proc);
  // The first answer proves that the browser reads its pipe at all.
  Status st;
  try {
    auto v = p->call("Browser.getVersion", Json::object(), "", ctx, until);
    if (!v) st = v.error();
  } catch (const Json::exception& e) {
    st = p->fail(Failure::refused, e.what());
  }
  if (!st) {
    why = p->why;
    return st.error();
  }
  return std::unique_ptr<DevtoolsPrinter>(new DevtoolsPrinter(std::move(p)));
}

Status DevtoolsPrinter::printAll(const Ctx& ctx, const std::vector<job>& jobs, size_t tabs,
                                 Clock::duration limit, Clock::time_point firstStart, size_t& failed,
                                 Failure& why) {
  p_->why = Failure::none;
  failed = 0;
  Status st;
  try {
    st = p_->printAll(ctx, jobs, std::max<size_t>(tabs, 1), limit, firstStart, failed);
  } catch (const Json::exception& e) {
    // A reply of an unexpected shape: the browser is not one we can drive.
    st = p_->fail(Failure::refused, e.what());
  }
  why = st ? Failure::none : p_->why;
  if (!st && ctx && ctx->done()) why = Failure::timedOut;
  return st;
}

platform::ProcessOutcome DevtoolsPrinter::stop(Clock::duration grace) {
  return p_->proc->finish(grace);
}

}  // namespace pv
