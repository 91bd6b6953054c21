// Socket operations for the server's connection loop, on POSIX.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pv::platform::net {

// Stateless wrappers over POSIX sockets: each narrows the intptr_t to an int descriptor and makes
// its system call. A thread blocked in waitReady or receive is woken when another calls
// shutdownRead or shutdownBoth, since the socket then reads as ended. closeSocket must come last,
// because the descriptor number can be reused at once.
Wait waitReady(intptr_t sock, bool forWrite, int timeoutMs) {
  for (;;) {
    pollfd p{static_cast<int>(sock), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, timeoutMs);
    // Errors and hang-ups count as ready too; the following receive or sendSome reports them.
    if (r > 0) return Wait::ready;
    if (r == 0) return Wait::timeout;
    if (errno != EINTR) return Wait::failed;
  }
}

long receive(intptr_t sock, char* buf, size_t n, bool peek) {
  for (;;) {
    ssize_t r = ::recv(static_cast<int>(sock), buf, n, peek ? MSG_PEEK : 0);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

long sendSome(intptr_t sock, const char* buf, size_t n) {
  for (;;) {
    // May take fewer than n bytes, so the caller sends the rest.
    ssize_t r = ::send(static_cast<int>(sock), buf, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool peerGone(intptr_t sock) {
  // POLLRDHUP ignores unread data, so a pipelined request doesn't look like a closed peer.
  pollfd p{static_cast<int>(sock), POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void setNoDelay(intptr_t sock) {
  int one = 1;
  ::setsockopt(static_cast<int>(sock), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void setBacklog(intptr_t listener, int backlog) { ::listen(static_cast<int>(listener), backlog); }

void shutdownWrite(intptr_t sock) { ::shutdown(static_cast<int>(sock), SHUT_WR); }

void shutdownRead(intptr_t sock) { ::shutdown(static_cast<int>(sock), SHUT_RD); }

void shutdownBoth(intptr_t sock) { ::shutdown(static_cast<int>(sock), SHUT_RDWR); }

// Shutdown acts on the connection itself, waking blocked threads, which close alone doesn't
// promise.
void closeSocket(intptr_t sock) {
  ::shutdown(static_cast<int>(sock), SHUT_RDWR);
  ::close(static_cast<int>(sock));
}

bool address(intptr_t sock, bool local, std::string& ip, int& port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int r = local ? ::getsockname(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&a), &len)
                : ::getpeername(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&a), &len);
  // An IPv6 socket stops here, leaving ip and port untouched.
  if (r != 0 || a.sin_family != AF_INET) return false;
  char buf[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) return false;
  ip = buf;
  // Network byte order: port 8080 (0x1F90) would read as 36895 on a little-endian machine.
  port = ntohs(a.sin_port);
  return true;
}

}  // namespace pv::platform::net
