// The guard: API routes with exact paths, each behind the token check and
// the recovery point, and the static route over the embedded page for every
// other path. No route looks at the method; a path in unclean form is
// redirected to its clean form.
#include "server/mux.h"

#include <string_view>

#include "assets/embedded.h"
#include "core/text.h"
#include "http/connection.h"
#include "server/server.h"

namespace pv {

namespace {

bool tokenMatches(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) return false;
  // Constant time: the position of the first wrong byte must not show in the timing.
  unsigned char diff = 0;
  for (size_t i = 0; i < want.size(); i++)
    diff |= static_cast<unsigned char>(got[i] ^ want[i]);
  return diff == 0;
}

void plainText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A reply sent without reading a request body closes the connection after it:
// the unread bytes must never be parsed as a next request.
void closeIfBodyUnread(const httplib::Request& req, httplib::Response& res) {
  bool hasBody = req.has_header("Content-Length")
                     ? req.get_header_value("Content-Length") != "0"
                     : req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
  if (!hasBody) return;
  res.set_header("Connection", "close");
  markCloseAfterReply();
}

// The guard and the recovery point around one API handler.
void guarded(const Handler& h, const std::string& token, const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* body) {
  bool bodyRead = body == nullptr;
  httplib::ContentReader tracked(
      [&](httplib::ContentReceiver r) { return bodyRead = body->reader_(std::move(r)); },
      [&](httplib::MultipartContentHeader hd, httplib::ContentReceiver r) {
        return bodyRead = body->multipart_reader_(std::move(hd), std::move(r));
      });
  Call c{req, res, body ? &tracked : nullptr};
  if (!tokenMatches(req.get_header_value("X-Token"), token)) {
    plainText(res, 403, "forbidden");
  } else {
    try {
      reply(c, h(c));
    } catch (const std::exception& e) {
      // The handler's guards (work folder, time limit, publisher) have
      // already run during unwinding, so this reply comes after clean-up.
      res = httplib::Response();
      reply(c, Error(fmt::format("unexpected error: {}", e.what())));
    } catch (...) {
      res = httplib::Response();
      reply(c, Error("unexpected error: unknown failure"));
    }
  }
  if (!bodyRead) closeIfBodyUnread(req, res);
}

std::string contentTypeOf(std::string_view path) {
  std::string ext = toLower(extOf(path));
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".ttf") return "font/ttf";
  return "application/octet-stream";
}

void serveStatic(const httplib::Request& req, httplib::Response& res) {
  std::string_view p = req.path;
  std::string rel = p == "/" ? "index.html" : std::string(p.substr(p.empty() ? 0 : 1));
  const EmbeddedFile* f = findEmbedded(rel);
  if (!f) {
    plainText(res, 404, "404 page not found");
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  std::string type = p.size() >= 4 && p.substr(p.size() - 4) == ".mjs" ? "text/javascript"
                                                                     : contentTypeOf(rel);
  // The bytes live in the executable for the life of the process: no copy.
  res.set_content_provider(
      f->size, type, [f](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(reinterpret_cast<const char*>(f->data) + offset, length);
      });
}

// The clean form of a path: no doubled slashes, no "." or ".." elements; a
// trailing slash is kept.
std::string cleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    if (el == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!el.empty() && el != ".") {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out;
  for (auto el : parts) {
    out += '/';
    out += el;
  }
  if (out.empty()) return "/";
  if (p.size() > 1 && p.back() == '/') out += '/';
  return out;
}

template <typename F>
void onEveryMethod(httplib::Server& svr, const std::string& pattern, F fn) {
  svr.Get(pattern, [fn](const httplib::Request& q, httplib::Response& s) { fn(q, s, nullptr); });
  svr.Options(pattern, [fn](const httplib::Request& q, httplib::Response& s) { fn(q, s, nullptr); });
  auto withBody = [fn](const httplib::Request& q, httplib::Response& s,
                       const httplib::ContentReader& r) { fn(q, s, &r); };
  svr.Post(pattern, withBody);
  svr.Put(pattern, withBody);
  svr.Patch(pattern, withBody);
  svr.Delete(pattern, withBody);
}

std::string regexEscape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (std::string_view(".^$|()[]{}*+?\\").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace

void newMux(httplib::Server& svr, const std::vector<Route>& routes, const std::string& token) {
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    std::string clean = cleanPath(req.path);
    if (clean == req.path) return httplib::Server::HandlerResponse::Unhandled;
    std::string target = percentEncode(clean, "-._~/!$&'()*+,;=:@");
    auto q = req.target.find('?');
    if (q != std::string::npos) target += req.target.substr(q);
    res.set_redirect(target, 301);
    closeIfBodyUnread(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  for (const Route& r : routes) {
    Handler h = r.handler;
    onEveryMethod(svr, regexEscape(r.path),
                  [h, token](const httplib::Request& q, httplib::Response& s,
                             const httplib::ContentReader* body) { guarded(h, token, q, s, body); });
  }
  onEveryMethod(svr, "/.*",
                [](const httplib::Request& q, httplib::Response& s, const httplib::ContentReader*) {
                  serveStatic(q, s);
                  closeIfBodyUnread(q, s);
                });
}

}  // namespace pv
