// How handlers see a request and write their one reply. The server (the
// connection loop and the guard) serves these; handlers never see the server.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <httplib.h>

#include "core/context.h"
#include "core/error.h"

namespace pv {

// One request: handlers read it and write exactly one reply.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  const httplib::ContentReader* body;  // null for methods that carry no body (GET, OPTIONS)

  // The reply is sent before the body was read in full: the connection is
  // closed after it, so that the unread bytes never parse as a next request.
  void closeAfterReply();
};


// Runs `fn` once the reply of the request served on this thread was written
// (clean-up the client need not wait for); at once on any other thread.
void afterReply(std::function<void()> fn);

// The reply of every successful conversion and of a job's finish.
struct result {
  std::vector<std::string> files;
  std::string dir;
  std::string note;  // left out of the JSON when empty
  // Compress: each saved file's size before and after, in bytes; left out when empty.
  std::vector<std::array<int64_t, 2>> sizes = {};
};

// The body the API replies with, for callers without a connection (the
// command line): a conversion's reply, or the error reply's.
std::string replyText(const result& r);
std::string replyText(const Error& e);
// The sentence an error reply carries (the size limit's own, wherever it is in the chain).
std::string errorSentence(const Error& e);

// A small JSON object built as a map: its members are written in sorted order.
using JsonValue = std::variant<std::string, int64_t, bool>;
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// JSON the handler wrote itself, for replies with nested members.
struct JsonText {
  std::string text;
};
// A file's bytes, streamed from disk as the reply's body.
struct FileBody {
  std::string path;
  std::string type;  // its media type
};

// What a handler answers: the reply's JSON, a file, or the error reply. The
// route writes it, so that every reply and every error is written in one place.
using Reply = std::variant<result, JsonObject, JsonText, FileBody>;
using Handler = std::function<Result<Reply>(Call&)>;

struct Route {
  std::string path;  // matched exactly
  Handler handler;
};

// Writes a handler's answer: the JSON with its markup characters escaped, or
// 400 and {"error": text}, where a body-size-limit error anywhere in the
// chain gives the too-large sentence with its limit.
void reply(Call& c, const Result<Reply>& r);

// A context that ends when the client of the current request goes away, or
// when the program closes (cancelAllRequests).
Ctx requestCtx();

// The program is closing: ends every request's context, including those made
// from now on, so that running conversions stop and roll back.
void cancelAllRequests();

// The first value of a query parameter, or empty text.
std::string queryValue(const Call& c, const std::string& key);

// The body-size-limit error when the request declares a body longer than
// `limit`; lets a handler refuse it before a byte is read.
Status declaredBodyWithin(const Call& c, int64_t limit);

}  // namespace pv
