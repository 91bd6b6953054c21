// Which connection gives way at the cap, with real loopback sockets: one that
// has sent nothing loses its slot; one whose request has arrived but is not
// read yet keeps it, as does one being served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "server/conn_table.h"

namespace pv {
namespace {

// A connected pair: the server's end and the client's.
struct Pair {
  int server = -1, client = -1;
  ~Pair() {
    if (server >= 0) close(server);
    if (client >= 0) close(client);
  }
};

class ConnTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 16), 0);
    socklen_t len = sizeof addr_;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr_), &len);
  }
  void TearDown() override { close(listener_); }

  void connectPair(Pair& p) {
    p.client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(p.client, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0);
    p.server = accept(listener_, nullptr, nullptr);
    ASSERT_GE(p.server, 0);
  }

  // Connects and admits the first n pairs, oldest first, into a table of `cap`.
  void fill(ConnTable& table, Pair* pairs, std::vector<ConnTable::Slot>& slots, int n, size_t cap) {
    for (int i = 0; i < n; i++) {
      connectPair(pairs[i]);
      ASSERT_TRUE(table.admit(pairs[i].server, cap, slots[i]));
      // Ages that differ, so that "oldest" has one answer.
      while (ConnTable::Clock::now() == slots[i]->since) std::this_thread::yield();
    }
  }

  // Waits until bytes or the end of the stream are there to read on `fd`:
  // what the client sent has arrived, or the other side closed it.
  static void awaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }

  // True when the client sees its connection closed by the server's side.
  static bool closed(const Pair& p) {
    char c;
    return recv(p.client, &c, 1, MSG_DONTWAIT) == 0;
  }

  int listener_ = -1;
  sockaddr_in addr_{};
};

TEST_F(ConnTableTest, FullTableClosesTheOldestSilentIdleConnection) {
  ConnTable table;
  Pair pairs[4];
  std::vector<ConnTable::Slot> slots(4);
  fill(table, pairs, slots, 3, 3);
  table.setBusy(slots[0], true);                // the oldest is being served
  ASSERT_EQ(send(pairs[1].client, "GET / HTTP/1.1\r\n\r\n", 18, 0), 18);  // arrived, unread
  awaitReadable(pairs[1].server);

  connectPair(pairs[3]);
  // The slot frees once the closed connection's thread, which notices the
  // shutdown, removes it; admit waits for that.
  std::thread owner([&] {
    awaitReadable(pairs[2].server);
    table.remove(slots[2]);
  });
  EXPECT_TRUE(table.admit(pairs[3].server, 3, slots[3]));
  owner.join();
  EXPECT_FALSE(closed(pairs[0]));
  EXPECT_FALSE(closed(pairs[1]));
  EXPECT_TRUE(closed(pairs[2]));
}

TEST_F(ConnTableTest, WithNothingToCloseANewConnectionWaitsForOneToEnd) {
  ConnTable table;
  Pair pairs[3];
  std::vector<ConnTable::Slot> slots(3);
  fill(table, pairs, slots, 2, 2);
  ASSERT_EQ(send(pairs[0].client, "G", 1, 0), 1);
  close(pairs[1].client);
  pairs[1].client = -1;
  awaitReadable(pairs[0].server);
  awaitReadable(pairs[1].server);
  connectPair(pairs[2]);
  std::thread owner([&] {
    // Late on purpose, so that admit is already waiting (nothing shows that).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    table.remove(slots[1]);
  });
  EXPECT_TRUE(table.admit(pairs[2].server, 2, slots[2]));
  owner.join();
  EXPECT_FALSE(closed(pairs[0]));
}

TEST_F(ConnTableTest, NoRoomWhenEveryOtherConnectionIsBusyOrHasARequestWaiting) {
  ConnTable table;
  Pair pairs[3];
  std::vector<ConnTable::Slot> slots(3);
  fill(table, pairs, slots, 2, 2);
  table.setBusy(slots[0], true);
  ASSERT_EQ(send(pairs[1].client, "G", 1, 0), 1);
  awaitReadable(pairs[1].server);
  connectPair(pairs[2]);
  EXPECT_FALSE(table.admit(pairs[2].server, 2, slots[2]));
  EXPECT_FALSE(closed(pairs[0]));
  EXPECT_FALSE(closed(pairs[1]));
}

}  // namespace
}  // namespace pv
