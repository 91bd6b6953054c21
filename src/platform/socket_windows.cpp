// Socket operations for the server's connection loop, on Winsock.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace pv::platform::net {

static SOCKET S(intptr_t s) { return static_cast<SOCKET>(s); }

// WSAPoll does not wake for a shutdown made by another thread (measured under
// Wine, and nothing promises it on Windows), yet the server relies on that to
// end an idle connection it closes to make room, at once: a flood of
// connections is admitted one eviction at a time. So a read wait also waits
// on an event of its own, which the shutdown sets; a socket once shut reads
// as ready until it is closed.
namespace {

std::mutex g_mu;
std::unordered_map<SOCKET, HANDLE> g_waiters;  // socket -> its waiter's wake event
std::unordered_set<SOCKET> g_shut;

void markShut(SOCKET s) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_shut.insert(s);
  if (auto it = g_waiters.find(s); it != g_waiters.end()) ::SetEvent(it->second);
}

bool isShut(SOCKET s) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_shut.count(s) != 0;
}

Wait pollOnce(SOCKET s, bool forWrite, int timeoutMs) {
  WSAPOLLFD p{s, static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
  int r = ::WSAPoll(&p, 1, timeoutMs);
  if (r > 0) return Wait::ready;
  return r == 0 ? Wait::timeout : Wait::failed;
}

// The two events a read wait waits on, closed whichever way it ends.
struct WaitEvents {
  HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WSAEVENT net = ::WSACreateEvent();
  ~WaitEvents() {
    if (wake) ::CloseHandle(wake);
    if (net != WSA_INVALID_EVENT) ::WSACloseEvent(net);
  }
  bool made() const { return wake && net != WSA_INVALID_EVENT; }
};

}  // namespace

Wait waitReady(intptr_t sock, bool forWrite, int timeoutMs) {
  SOCKET s = S(sock);
  if (forWrite) return pollOnce(s, true, timeoutMs);
  if (timeoutMs == 0) return isShut(s) ? Wait::ready : pollOnce(s, false, 0);
  WaitEvents ev;
  if (!ev.made()) return isShut(s) ? Wait::ready : pollOnce(s, false, timeoutMs);
  {
    // Checked and registered at once, so that a shutdown lands either before
    // (seen here) or after (sets the event).
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_shut.count(s)) return Wait::ready;
    g_waiters[s] = ev.wake;
  }
  Wait result = Wait::failed;
  if (::WSAEventSelect(s, ev.net, FD_READ | FD_CLOSE) == 0) {
    // Bytes that came before the events were chosen may not signal: look once.
    result = pollOnce(s, false, 0);
    if (result == Wait::timeout) {
      HANDLE both[2] = {ev.net, ev.wake};
      DWORD r = ::WaitForMultipleObjects(2, both, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
      result = r == WAIT_TIMEOUT ? Wait::timeout : r == WAIT_FAILED ? Wait::failed : Wait::ready;
    }
    // Event selection made the socket non-blocking; the loop reads blocking.
    ::WSAEventSelect(s, nullptr, 0);
    u_long blocking = 0;
    ::ioctlsocket(s, FIONBIO, &blocking);
  }
  std::lock_guard<std::mutex> lock(g_mu);
  g_waiters.erase(s);
  return result;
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

void shutdownRead(intptr_t sock) {
  ::shutdown(S(sock), SD_RECEIVE);
  markShut(S(sock));
}

void shutdownBoth(intptr_t sock) {
  ::shutdown(S(sock), SD_BOTH);
  markShut(S(sock));
}

void closeSocket(intptr_t sock) {
  ::shutdown(S(sock), SD_BOTH);
  {
    // The number may be handed to the next socket opened.
    std::lock_guard<std::mutex> lock(g_mu);
    g_shut.erase(S(sock));
  }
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
