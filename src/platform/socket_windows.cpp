// Socket operations for the server's connection loop, on Winsock.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace pv::platform::net {

static SOCKET S(intptr_t s) { return static_cast<SOCKET>(s); }

Wait waitReady(intptr_t sock, bool forWrite, int timeoutMs) {
  WSAPOLLFD p{S(sock), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
  int r = ::WSAPoll(&p, 1, timeoutMs);
  if (r > 0) return Wait::ready;
  return r == 0 ? Wait::timeout : Wait::failed;
}

long receive(intptr_t sock, char* buf, size_t n, bool peek) {
  int len = n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
  return ::recv(S(sock), buf, len, peek ? MSG_PEEK : 0);
}

long sendSome(intptr_t sock, const char* buf, size_t n) {
  int len = n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
  return ::send(S(sock), buf, len, 0);
}

bool peerGone(intptr_t sock) {
  WSAPOLLFD p{S(sock), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  // Readable: either data (a pipelined request) or the end of the stream.
  char c;
  return ::recv(S(sock), &c, 1, MSG_PEEK) == 0;
}

void setNoDelay(intptr_t sock) {
  BOOL one = TRUE;
  ::setsockopt(S(sock), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void setBacklog(intptr_t listener, int backlog) { ::listen(S(listener), backlog); }

void shutdownWrite(intptr_t sock) { ::shutdown(S(sock), SD_SEND); }

void shutdownRead(intptr_t sock) { ::shutdown(S(sock), SD_RECEIVE); }

void shutdownBoth(intptr_t sock) { ::shutdown(S(sock), SD_BOTH); }

void closeSocket(intptr_t sock) {
  ::shutdown(S(sock), SD_BOTH);
  ::closesocket(S(sock));
}

bool address(intptr_t sock, bool local, std::string& ip, int& port) {
  sockaddr_in a{};
  int len = sizeof a;
  int r = local ? ::getsockname(S(sock), reinterpret_cast<sockaddr*>(&a), &len)
                : ::getpeername(S(sock), reinterpret_cast<sockaddr*>(&a), &len);
  if (r != 0 || a.sin_family != AF_INET) return false;
  char buf[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) return false;
  ip = buf;
  port = ntohs(a.sin_port);
  return true;
}

}  // namespace pv::platform::net
