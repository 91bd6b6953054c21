// The few socket operations the server's own connection loop needs, so that
// the loop itself stays free of any OS's socket API. Sockets are passed as
// intptr_t (a descriptor on POSIX, a SOCKET on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pv::platform::net {

enum class Wait { ready, timeout, failed };

// Waits until the socket can be read (or written); timeoutMs < 0 waits forever.
Wait waitReady(intptr_t sock, bool forWrite, int timeoutMs);
// recv/send retrying on interruption; send never raises SIGPIPE. <0 on failure.
long receive(intptr_t sock, char* buf, size_t n, bool peek = false);
long sendSome(intptr_t sock, const char* buf, size_t n);
// The client closed its side or reset the connection (checked without blocking).
bool peerGone(intptr_t sock);
// Replies go out in two writes: without this each waits for a delayed ACK.
void setNoDelay(intptr_t sock);
void setBacklog(intptr_t listener, int backlog);
void shutdownWrite(intptr_t sock);
// Ends receiving without closing: a thread waiting to read wakes.
void shutdownRead(intptr_t sock);
// Ends both directions without closing: a thread waiting on the socket wakes.
void shutdownBoth(intptr_t sock);
void closeSocket(intptr_t sock);
// The local or remote IPv4 address and port of a connection.
bool address(intptr_t sock, bool local, std::string& ip, int& port);

}  // namespace pv::platform::net
