// The per-user lock and the hand-over to the running copy. The address is
// never fixed: it is read from the state folder, and the route is guarded by
// the running copy's token, which only its user can read there.
#include "instance.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "core/text.h"
#include "platform/platform.h"

namespace pv {

namespace {

constexpr const char* kLockName = "running.lock";
constexpr const char* kWhereName = "running.json";
// A copy that holds the lock may still be starting its server.
constexpr auto kAnswerWait = std::chrono::seconds(10);

struct Running {
  std::string host;
  int port = 0;
  std::string token;
  int64_t pid = 0;
};

Result<Running> readWhere(const std::string& dir) {
  auto text = readFile(joinPath(dir, kWhereName));
  if (!text) return text.error();
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j["port"].is_number_integer() || !j["token"].is_string())
    return Error("the running copy's address is not readable");
  return Running{"127.0.0.1", j["port"].get<int>(), j["token"].get<std::string>(), j.value("pid", int64_t{0})};
}

// True once the running copy took the files.
bool handOver(const Running& to, const OpenRequest& rq, std::string& why) {
  nlohmann::json body{{"tool", rq.tool}, {"files", rq.files}};
  httplib::Client client(to.host, to.port);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(10));
  // It brings its window up at once: let it take the foreground from us.
  if (to.pid) platform::allowForeground(to.pid);
  auto res = client.Post("/api/hand-over", httplib::Headers{{"X-Token", to.token}}, body.dump(),
                         "application/json");
  if (!res) {
    why = "the running copy did not answer";
    return false;
  }
  auto reply = nlohmann::json::parse(res->body, nullptr, false);
  if (res->status != 200) {
    why = reply.is_object() && reply["error"].is_string() ? reply["error"].get<std::string>()
                                                          : fmt::format("the running copy answered {}", res->status);
    return false;
  }
  if (reply.is_object() && reply["note"].is_string())
    std::fprintf(stderr, "pagevane: %s\n", reply["note"].get<std::string>().c_str());
  return true;
}

}  // namespace

Start claimInstance(const OpenRequest& rq, InstanceLock& held) {
  held.stateDir = platform::stateDir();
  if (held.stateDir.empty()) return Start::alone;
  (void)makeDirs(held.stateDir);
  std::string lockPath = joinPath(held.stateDir, kLockName);
  auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  std::string why = "the running copy did not answer";
  for (;;) {
    bool busy = false;
    auto lock = platform::HeldFile::hold(lockPath, busy);
    if (lock) {
      held.lock = std::move(*lock);
      return Start::first;
    }
    if (!busy) {
      std::fprintf(stderr, "pagevane: %s\n", lock.error().text().c_str());
      return Start::alone;
    }
    // The file is written after the server listens, and may be an earlier
    // copy's until then: a refused connection is tried again.
    auto where = readWhere(held.stateDir);
    if (where && handOver(*where, rq, why)) return Start::handedOver;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::fprintf(stderr, "pagevane: %s; starting another copy\n", why.c_str());
  return Start::alone;
}

Status announceInstance(const InstanceLock& held, const std::string& address, const std::string& token) {
  auto colon = address.rfind(':');
  nlohmann::json j{{"port", std::stoi(address.substr(colon + 1))},
                   {"token", token},
                   {"pid", platform::processId()}};
  return platform::writePrivateFile(joinPath(held.stateDir, kWhereName), j.dump() + "\n");
}

}  // namespace pv
