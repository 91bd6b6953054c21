// The listener and our own connection loop around cpp-httplib's request
// parser. The loop adds what the library lacks: a real 30-second limit on the
// header lines (its read timeout is per read, not total), a clean close after a
// reply that left the body unread, a thread per connection, and a probe that
// tells a conversion its client went away.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "server/connection.h"
#include "server/mux.h"
#include "server/server.h"

namespace pv {

namespace {

constexpr auto kHeaderLimit = std::chrono::seconds(30);
using Clock = std::chrono::steady_clock;

thread_local int t_socket = -1;
thread_local bool t_closeAfter = false;
thread_local bool t_inHeaders = false;
thread_local bool t_headerTimedOut = false;
thread_local Clock::time_point t_headerDeadline;

// A socket stream whose reads obey the header deadline while the header lines
// are read, and wait without limit afterwards (bodies may be large and slow).
class ConnStream : public httplib::Stream {
 public:
  explicit ConnStream(int sock) : sock_(sock) {}

  bool is_readable() const override { return waitFor(POLLIN); }
  bool is_writable() const override { return waitFor(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (!waitFor(POLLIN)) return -1;
    for (;;) {
      ssize_t n = ::recv(sock_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!waitFor(POLLOUT)) return -1;
    for (;;) {
      ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addr(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addr(true, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool waitFor(short events) const {
    for (;;) {
      int timeout = -1;
      if (t_inHeaders && events == POLLIN) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t_headerDeadline - Clock::now());
        if (left.count() <= 0) {
          t_headerTimedOut = true;
          return false;
        }
        timeout = static_cast<int>(left.count());
      }
      pollfd p{sock_, events, 0};
      int r = ::poll(&p, 1, timeout);
      if (r > 0) return true;
      if (r == 0) {
        t_headerTimedOut = timeout >= 0;
        return false;
      }
      if (errno != EINTR) return false;
    }
  }

  void addr(bool local, std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int r = local ? ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len)
                  : ::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len);
    if (r != 0 || a.sin_family != AF_INET) return;
    char buf[INET_ADDRSTRLEN];
    ip = ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf) ? buf : "";
    port = ntohs(a.sin_port);
  }

  int sock_;
};

// One detached thread per connection: a slow upload must never hold up the
// page's other requests, as a fixed pool would.
class ThreadPerTask : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

class LoopbackServer : public httplib::Server, public HttpServer {
 public:
  LoopbackServer() {
    new_task_queue = [] { return new ThreadPerTask; };
  }

  bool open() {
    port_ = bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    // The library's backlog of 5 drops bursts of connections from the page.
    ::listen(svr_sock_, 511);
    return true;
  }

  std::string address() const override { return "127.0.0.1:" + std::to_string(port_); }

  void serveInBackground() override {
    std::thread([this] { listen_after_bind(); }).detach();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    ConnStream strm(sock);
    t_socket = sock;
    // A reply goes out as headers and body in two writes: with Nagle's
    // algorithm the second waits for the client's delayed ACK (40 ms) on
    // every request of a keep-alive connection.
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool closed = false;
    while (!closed) {
      // An idle keep-alive connection may wait as long as it likes; the header
      // limit starts with the first byte of a request.
      pollfd p{sock, POLLIN, 0};
      int r = ::poll(&p, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p.revents & (POLLERR | POLLNVAL))) break;
      char probe;
      if (::recv(sock, &probe, 1, MSG_PEEK) <= 0) break;

      t_closeAfter = false;
      t_headerTimedOut = false;
      t_inHeaders = true;
      t_headerDeadline = Clock::now() + kHeaderLimit;
      bool okRequest = process_request(strm, false, closed, [](httplib::Request& req) {
        t_inHeaders = false;
        // Replies are small JSON or the embedded page: compressing them only costs time.
        req.headers.erase("Accept-Encoding");
      });
      t_inHeaders = false;
      // The library answers a request whose header lines never ended with a
      // 400 and would read on; such a client gets no more of our time.
      if (t_headerTimedOut) break;
      if (!okRequest || t_closeAfter) {
        lingerClose(sock);
        t_socket = -1;
        platform::releaseFreeMemory();
        return okRequest;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    t_socket = -1;
    platform::releaseFreeMemory();
    return true;
  }

  // The client may still be sending the body we did not read. Closing at once
  // would reset the connection and could destroy our reply before the client
  // reads it; so stop writing, read and discard for a moment, then close.
  static void lingerClose(int sock) {
    ::shutdown(sock, SHUT_WR);
    char buf[65536];
    auto until = Clock::now() + std::chrono::seconds(2);
    size_t drained = 0;
    while (Clock::now() < until && drained < (64u << 20)) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
    ::close(sock);
  }

  int port_ = 0;
};

}  // namespace

int currentSocket() { return t_socket; }

bool peerGone(int sock) {
  pollfd p{sock, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void markCloseAfterReply() { t_closeAfter = true; }

Result<std::unique_ptr<HttpServer>> newServer(const std::vector<Route>& extra) {
  auto svr = std::make_unique<LoopbackServer>();
  if (!svr->open()) return Error(fmt::format("listen tcp 127.0.0.1:0: {}", std::strerror(errno)));
  newMux(*svr, extra);
  return std::unique_ptr<HttpServer>(std::move(svr));
}

}  // namespace pv
