// Internal to the server folder: what the connection loop knows about the
// request being served on this thread.
#pragma once

#include <cstdint>

namespace pv {

intptr_t currentSocket();       // the connection of this thread's request, or -1
bool peerGone(intptr_t sock);      // the client closed its side or reset the connection
void markCloseAfterReply();   // close the connection once the reply is written

}  // namespace pv
