// The listener and our own connection loop around cpp-httplib's request
// parser. The loop adds what the library lacks: a real 30-second limit on the
// header lines (its read timeout is per read, not total), a clean close after a
// reply that left the body unread, a thread per connection with a cap on their
// number, an idle limit between requests, and a probe that tells a conversion
// its client went away.
#include "server/server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"
#include "http/connection.h"
#include "server/conn_table.h"
#include "server/mux.h"

namespace pv {

namespace {

namespace net = platform::net;
using Clock = std::chrono::steady_clock;

thread_local bool t_inHeaders = false;
thread_local bool t_headerTimedOut = false;
thread_local Clock::time_point t_headerDeadline;

// A socket stream whose reads obey the header deadline while the header lines
// are read, and wait without limit afterwards (bodies may be large and slow).
// Once the program is closing, reads fail: a body still coming in is cut off.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(socket_t sock, const std::atomic<bool>& closing) : sock_(sock), closing_(closing) {}

  bool is_readable() const override { return buffered() || waitFor(false); }
  bool is_writable() const override { return waitFor(true); }

  // The library reads bodies 4 KB at a time; an upload goes through far fewer
  // system calls when the socket is read in larger pieces.
  ssize_t read(char* ptr, size_t size) override {
    if (closing_) return -1;
    if (!buffered()) {
      if (!waitFor(false)) return -1;
      // Header lines come in a small buffer: a connection that is opened and
      // left hanging (a hundred of them, from another program) holds no more.
      size_t want = t_inHeaders ? kHeaderBuffer : kReadBuffer;
      if (buf_.size() != want) {
        buf_.resize(want);
        buf_.shrink_to_fit();
      }
      long n = net::receive(sock_, buf_.data(), buf_.size());
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  // Bytes received but not yet read: the start of the next request on a
  // kept-alive connection, which then must not wait for the socket.
  bool buffered() const { return pos_ < len_; }

  ssize_t write(const char* ptr, size_t size) override {
    if (!waitFor(true)) return -1;
    return net::sendSome(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    net::address(sock_, false, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    net::address(sock_, true, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  bool waitFor(bool forWrite) const {
    int timeout = -1;
    if (t_inHeaders && !forWrite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t_headerDeadline - Clock::now());
      if (left.count() <= 0) {
        t_headerTimedOut = true;
        return false;
      }
      timeout = static_cast<int>(left.count());
    }
    net::Wait w = net::waitReady(sock_, forWrite, timeout);
    if (w == net::Wait::timeout) t_headerTimedOut = timeout >= 0;
    return w == net::Wait::ready;
  }

  static constexpr size_t kReadBuffer = 64 * 1024;
  static constexpr size_t kHeaderBuffer = 4 * 1024;
  socket_t sock_;
  const std::atomic<bool>& closing_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
};

// The accept loop hands each new connection to process_and_close_socket at
// once, on its own thread: that only admits the connection (quickly, without
// blocking) and starts the connection's thread.
class AdmitInline : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

class LoopbackServer : public httplib::Server, public HttpServer {
 public:
  explicit LoopbackServer(const ServerLimits& limits) : limits_(limits) {
    new_task_queue = [] { return new AdmitInline; };
  }

  bool open() {
    port_ = bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    // The library's backlog of 5 drops bursts of connections from the page.
    net::setBacklog(svr_sock_, 511);
    return true;
  }

  std::string address() const override { return "127.0.0.1:" + std::to_string(port_); }

  void serveInBackground() override {
    std::thread([this] { listen_after_bind(); }).detach();
  }

  bool closeDown(std::chrono::milliseconds wait) override {
    auto until = Clock::now() + wait;
    closing_ = true;
    stop();
    cancelAllRequests();
    conns_.cutOff();
    return conns_.waitQuiet(until);
  }

 private:
  // On the accept loop's thread: admit the connection, or refuse it when
  // every slot is busy serving a request.
  bool process_and_close_socket(socket_t sock) override {
    if (closing_) {
      net::closeSocket(sock);
      return false;
    }
    ConnTable::Slot slot;
    if (conns_.admit(sock, limits_.maxConnections, slot)) {
      try {
        std::thread([this, sock, slot] { serve(sock, slot); }).detach();
        return true;
      } catch (const std::system_error&) {
        conns_.remove(slot);
      }
    }
    refuse(sock);
    return false;
  }

  // A short reply that never blocks the accept loop: a new socket's send
  // buffer is empty.
  static void refuse(socket_t sock) {
    static const std::string reply = [] {
      std::string body = "{\"error\":\"too many connections to the converter at once. Please try again\"}\n";
      return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    net::sendSome(sock, reply.data(), reply.size());
    net::closeSocket(sock);
  }

  void serve(socket_t sock, ConnTable::Slot slot) {
    ConnStream strm(sock, closing_);
    setCurrentSocket(sock);
    AfterReplyQueue afterReply;
    net::setNoDelay(sock);
    bool closed = false;
    bool okRequest = true;
    bool lingering = false;
    while (!closed && !closing_) {
      // A connection may stay open between requests up to the idle limit; the
      // header limit starts with the first byte of a request.
      if (!strm.buffered()) {
        if (net::waitReady(sock, false, limits_.idleMs) != net::Wait::ready) break;
        char probe;
        if (net::receive(sock, &probe, 1, true) <= 0) break;
      }

      clearCloseAfterReply();
      t_headerTimedOut = false;
      t_inHeaders = true;
      t_headerDeadline = Clock::now() + limits_.headerLimit;
      okRequest = process_request(strm, false, closed, [this, slot](httplib::Request& req) {
        t_inHeaders = false;
        conns_.setBusy(slot, true);
        // Replies are small JSON or the embedded page: compressing them only costs time.
        req.headers.erase("Accept-Encoding");
      });
      t_inHeaders = false;
      afterReply.run();
      conns_.setBusy(slot, false);
      // The library answers a request whose header lines never ended with a
      // 400 and would read on; such a client gets no more of our time.
      if (t_headerTimedOut) break;
      if (!okRequest || closeAfterReplyMarked()) {
        lingering = true;
        break;
      }
    }
    if (lingering) lingerClose(sock);
    conns_.remove(slot);
    net::closeSocket(sock);
    afterReply.run();
    setCurrentSocket(-1);
    platform::releaseFreeMemory();
  }

  // The client may still be sending the body we did not read. Closing at once
  // would reset the connection and could destroy our reply before the client
  // reads it; so stop writing, read and discard for a moment (the caller then
  // closes).
  static void lingerClose(socket_t sock) {
    net::shutdownWrite(sock);
    char buf[65536];
    auto until = Clock::now() + std::chrono::seconds(2);
    size_t drained = 0;
    while (Clock::now() < until && drained < (64u << 20)) {
      net::Wait w = net::waitReady(sock, false, 200);
      if (w == net::Wait::failed) break;
      if (w == net::Wait::timeout) continue;
      long n = net::receive(sock, buf, sizeof buf);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
  }

  // Browsers hold a handful of connections to a host and reopen a kept-alive
  // one that the server closed, so a minute of silence between requests costs
  // them nothing. Each connection is served on a thread of its own: the page
  // uses a few at once; only another program opening a hundred meets the cap.
  const ServerLimits limits_;
  ConnTable conns_;
  int port_ = 0;
  std::atomic<bool> closing_{false};
};

}  // namespace

Result<std::unique_ptr<HttpServer>> newServer(const std::vector<Route>& routes, const std::string& token,
                                              const ServerLimits& limits) {
  auto svr = std::make_unique<LoopbackServer>(limits);
  if (!svr->open()) return Error(fmt::format("listen tcp 127.0.0.1:0: {}", std::strerror(errno)));
  newMux(*svr, routes, token);
  return std::unique_ptr<HttpServer>(std::move(svr));
}

}  // namespace pv
