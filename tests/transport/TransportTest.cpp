/*
 * Exercises TPTCPClient over real loopback sockets, with client and server driven from one thread.
 * Listener plays the server and Recorder collects the client's callbacks. A typical test connects,
 * queues rows with Send, then calls Poll, which does the sending, receiving and disconnect
 * reporting, and checks both what the peer read and what Recorder holds. Tests set a non-zero
 * timeout where Connect or Poll has to wait, and zero where Poll is called in a loop.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "transport/TPTCPClient.h"

namespace {

// A listening socket on 127.0.0.1 with a free port; the test accepts in its own thread.
class Listener {
 public:
  explicit Listener(int recv_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Set before listen so that accepted sockets inherit it; a small buffer is what forces the
    // client into partial writes. Zero keeps the system default.
    if (recv_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recv_buffer, sizeof recv_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The bind above asked for port 0, so the port the system picked has to be read back.
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~Listener() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  int port() const { return port_; }
  int Accept() {
    // Blocks until a connection is pending, so call it after the client's Connect has succeeded.
    peer_ = accept(fd_, nullptr, nullptr);
    return peer_;
  }
  int peer() const { return peer_; }
  // Reads what the peer has within timeout_ms.
  std::string Read(size_t want, int timeout_ms = 2000) {
    // May return more than want, since recv takes whatever has arrived, or less after a time-out,
    // a close or an error. The timeout applies to each wait, not to the whole read.
    std::string got;
    while (got.size() < want) {
      pollfd pfd{peer_, POLLIN, 0};
      if (poll(&pfd, 1, timeout_ms) <= 0) break;
      char buf[65536];
      ssize_t n = recv(peer_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void ClosePeer() {
    close(peer_);
    // Keeps the destructor from closing a descriptor number that may by then belong to another
    // socket.
    peer_ = -1;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

// A port where nothing listens: bound, then closed.
int DeadPort() {
  // No connection was ever made on this port, so no TIME_WAIT state stands in the way of binding
  // it again.
  Listener l;
  return l.port();
}

struct Recorder : ITPListener {
  std::string received;
  int disconnects = 0;
  std::vector<std::pair<uint32_t, int32_t>> results;  // sequence, partial
  // Returned to the client from each OnSendResult; with 1, a partial result makes the client drop
  // its queue.
  int32_t partial_answer = 0;

  int32_t OnReceive(uint32_t, int, const uint8_t* bytes, int32_t count) override {
    received.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    return 0;
  }
  int32_t OnDisconnect(uint32_t, int socket) override {
    // The callback must still be given the number of the lost socket, not -1.
    EXPECT_GE(socket, 0);
    ++disconnects;
    return 0;
  }
  int32_t OnSendResult(uint32_t, uintptr_t, uint32_t sequence, int32_t partial) override {
    results.emplace_back(sequence, partial);
    return partial_answer;
  }
};

// Five bytes with no terminator, so the length always goes with it.
const uint8_t kHello[] = {'h', 'e', 'l', 'l', 'o'};

// Connects the client to the listener and accepts; Poll never blocks afterwards.
testing::AssertionResult Connected(TPTCPClient& client, Listener& server) {
  client.SetTimeout(2, 0);
  // The kernel completes the handshake from the listen backlog, so Connect can return before
  // Accept is called on the same thread.
  if (client.Connect("127.0.0.1", server.port()) < 0) return testing::AssertionFailure() << "connect";
  if (server.Accept() < 0) return testing::AssertionFailure() << "accept";
  client.SetTimeout(0, 0);
  return testing::AssertionSuccess();
}

TEST(RefCount, CountsAndPoolRecyclesRows) {
  auto* mutex = new CThreadMutex;
  // A new object starts at a count of zero, so the first AddRef gives 1 and the Release that
  // reaches 0 destroys it.
  EXPECT_EQ(mutex->AddRef(), 1);
  EXPECT_EQ(mutex->AddRef(), 2);
  EXPECT_EQ(mutex->Release(), 1);
  EXPECT_EQ(mutex->Release(), 0);  // destroyed; ASan would flag a leak otherwise

  CNullMutex null;
  EXPECT_EQ(null.Lock(), 0);
  // A second Lock without an Unlock between them returns at once, as this mutex does not block.
  EXPECT_EQ(null.Lock(), 0);
  EXPECT_EQ(null.Unlock(), 0);

  DataRowPool pool;
  DataRow* row = pool.Get();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->pool, &pool);
  EXPECT_EQ(row->AddRef(), 1);
  EXPECT_EQ(row->Release(), 0);  // back to the pool, not destroyed
  EXPECT_EQ(pool.FreeCount(), 1u);
  // Getting the same pointer back proves the row was recycled. This Get is not followed by AddRef,
  // so the row returns through Put and not Release.
  EXPECT_EQ(pool.Get(), row);
  pool.Put(row);

  auto* loose = new DataRow;  // without a pool it is simply destroyed
  loose->AddRef();
  EXPECT_EQ(loose->Release(), 0);
}

TEST(TcpClient, SettersValidateTheirRange) {
  TPTCPClient client(0, nullptr, nullptr);
  struct Case {
    int32_t size;
    // Accepted sizes run from 1 to 1048575; 1048576 (2^20) is the first one too large.
    int32_t result;
  } cases[] = {{0, -1}, {1048576, -1}, {-5, -1}, {1, 0}, {1048575, 0}, {32768, 0}};
  for (const auto& c : cases) EXPECT_EQ(client.SetRecvBufferSize(c.size), c.result) << c.size;
  EXPECT_EQ(client.SetTimeout(-1, 0), -1);
  EXPECT_EQ(client.SetTimeout(0, -1), -1);
  EXPECT_EQ(client.SetTimeout(0, 0), 0);
  EXPECT_EQ(client.SetMaxQueue(3), 0);
  EXPECT_EQ(client.Reserved1(), TP_ERROR_NOT_PROVIDED);
  EXPECT_EQ(client.Reserved2(), TP_ERROR_NOT_PROVIDED);
  EXPECT_EQ(client.Poll(), -1);  // no socket
  // RawSend reports a missing socket on standard output, so the capture has to begin before the
  // call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(client.RawSend(0, kHello, 5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "socket invalid\n");
}

TEST(TcpClient, QueuesBeforeConnectAndSendsOnFirstPoll) {
  Listener server;
  Recorder rec;
  TPTCPClient client(0, &rec, new CThreadMutex);
  // Rows can be queued with no socket yet, and Send answers with their sequence numbers, starting
  // at 1.
  EXPECT_EQ(client.Send(7, kHello, 5), 1);
  EXPECT_EQ(client.Send(8, nullptr, 0), 2);  // an empty row completes on the first pass
  client.SetTimeout(2, 0);
  int fd = client.Connect("127.0.0.1", server.port());
  ASSERT_GE(fd, 0);
  // Later Connects on the open socket reuse it, however often they come.
  for (int again = 0; again < 3; ++again)
    EXPECT_EQ(client.Connect("127.0.0.1", server.port()), fd) << again;
  ASSERT_GE(server.Accept(), 0);
  client.SetTimeout(0, 0);
  // The bound turns a missing result into a failed assertion instead of a hang.
  for (int i = 0; i < 100 && rec.results.size() < 2; ++i) client.Poll();
  ASSERT_EQ(rec.results.size(), 2u);
  // Results come in queue order as sequence and partial; a partial of 0 marks a completed row.
  EXPECT_EQ(rec.results[0], std::make_pair(1u, 0));
  EXPECT_EQ(rec.results[1], std::make_pair(2u, 0));
  EXPECT_EQ(server.Read(5), "hello");

  ASSERT_EQ(send(server.peer(), "abc", 3, 0), 3);
  // Gives Poll up to a second for the three bytes to arrive; it returns 0 after handling
  // something, 1 when nothing is ready and -1 without a socket.
  client.SetTimeout(1, 0);
  EXPECT_EQ(client.Poll(), 0);
  EXPECT_EQ(rec.received, "abc");
  client.SetTimeout(0, 0);
  EXPECT_EQ(client.Poll(), 1);  // nothing ready
}

TEST(TcpClient, PeerCloseGivesOneDisconnect) {
  Listener server;
  Recorder rec;
  TPTCPClient client(0, &rec, new CThreadMutex);
  ASSERT_TRUE(Connected(client, server));
  client.Send(0, kHello, 5);  // dropped with the connection
  server.ClosePeer();
  client.SetTimeout(1, 0);
  // The Poll that meets the close still returns 0. The later ones find no socket and return -1,
  // and they must not report the disconnect again.
  int first = client.Poll();
  EXPECT_EQ(first, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.Poll(), -1);
  EXPECT_EQ(rec.disconnects, 1);
  EXPECT_TRUE(client.SendQueue().empty());
}

TEST(TcpClient, ConnectFailures) {
  TPTCPClient client(0, nullptr, nullptr);
  client.SetTimeout(1, 0);
  EXPECT_EQ(client.Connect("127.0.0.1", DeadPort()), -1);
  EXPECT_EQ(client.Socket(), -1);

  // A local port that another socket holds cannot be bound.
  Listener taken;
  Listener server;
  testing::internal::CaptureStdout();
  // The listening socket holds the port, so bind fails. The code -10 sets this apart from the -1
  // of a refused connection, and the same client object is usable for both attempts.
  EXPECT_EQ(client.ConnectFrom("127.0.0.1", taken.port(), "127.0.0.1", server.port()), -10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "bind local address error\n");
  EXPECT_EQ(client.Socket(), -1);
}

TEST(TcpClient, ConnectFromBindsTheLocalPort) {
  Listener server;
  int local = DeadPort();
  TPTCPClient client(0, nullptr, nullptr);
  client.SetTimeout(2, 0);
  int fd = client.ConnectFrom("127.0.0.1", local, "127.0.0.1", server.port());
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Connect's result is the descriptor itself, so its local end can be checked directly.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  EXPECT_EQ(ntohs(addr.sin_port), local);
}

TEST(TcpClient, SequenceWrapsAndQueueLimitKeepsTheNumber) {
  TPTCPClient client(0, nullptr, nullptr);
  int32_t last = 0;
  // Numbers are 16 bits wide: the calls return 1 to 65535, and the 65536th returns 0. Zero is
  // therefore a valid number, and failure is negative.
  for (int i = 0; i < 65536; ++i) last = client.Send(0, nullptr, 0);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(client.Send(0, nullptr, 0), 1);
  client.Close();  // rows go back to the pool

  TPTCPClient limited(0, nullptr, nullptr);
  limited.SetMaxQueue(2);
  EXPECT_EQ(limited.Send(0, kHello, 5), 1);
  EXPECT_EQ(limited.Send(0, kHello, 5), 2);
  // The refused row uses up no number: after 1 and 2 the next accepted row is 3. A limit of 0
  // lifts the restriction.
  EXPECT_EQ(limited.Send(0, kHello, 5), -1);
  limited.SetMaxQueue(0);
  EXPECT_EQ(limited.Send(0, kHello, 5), 3);
}

// A row far larger than the socket buffers is written in pieces over many passes; the
// peer gets every byte once, in order, with or without a listener.
TEST(TcpClient, PartialWritesKeepTheStreamIntact) {
  std::vector<uint8_t> big(1 << 20);
  // The i * 7 part repeats every 256 bytes; the i >> 11 part shifts it by one every 2048. Byte 0
  // is 0 and byte 2048 is 14336 + 1, cut to 1, so a stream displaced by 2048 bytes does not
  // compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  for (bool with_listener : {true, false}) {
    SCOPED_TRACE(with_listener ? "listener" : "no listener");
    Listener server(4096);
    Recorder rec;
    TPTCPClient client(0, with_listener ? &rec : nullptr, new CThreadMutex);
    // Small buffers on both ends keep the 1 MiB row from fitting into one write.
    client.SetSocketSendBuffer(4096);
    ASSERT_TRUE(Connected(client, server));
    client.Send(0, big.data(), static_cast<int32_t>(big.size()));
    client.Send(0, kHello, 5);
    std::string got;
    for (int i = 0; i < 200000 && got.size() < big.size() + 5; ++i) {
      client.Poll();
      char buf[8192];
      // Must not block: more data comes only from the next Poll on this same thread, so a waiting
      // recv would stall the loop.
      ssize_t n = recv(server.peer(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(got.size(), big.size() + 5);
    EXPECT_EQ(0, memcmp(got.data(), big.data(), big.size()));
    EXPECT_EQ(got.substr(big.size()), "hello");
    if (with_listener) {
      size_t partials = 0, complete = 0;
      // A non-zero partial counts as a piece, zero as a completed row. Each of the two rows
      // completes once, and the second comes last.
      for (auto& r : rec.results) (r.second ? partials : complete)++;
      EXPECT_GT(partials, 0u);
      EXPECT_EQ(complete, 2u);
      EXPECT_EQ(rec.results.back(), std::make_pair(2u, 0));
    }
  }
}

TEST(TcpClient, PartialAnswerOneDropsTheQueue) {
  Listener server(4096);
  Recorder rec;
  rec.partial_answer = 1;
  std::vector<uint8_t> big(1 << 20, 0x5A);
  TPTCPClient client(0, &rec, new CThreadMutex);
  client.SetSocketSendBuffer(4096);
  ASSERT_TRUE(Connected(client, server));
  client.Send(0, big.data(), static_cast<int32_t>(big.size()));
  client.Send(0, kHello, 5);
  for (int i = 0; i < 1000 && !client.SendQueue().empty(); ++i) client.Poll();
  EXPECT_TRUE(client.SendQueue().empty());
  // The answer 1 to the first partial result discards the rest of the big row and the queued
  // "hello" too, so neither row reports completion.
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_GT(rec.results[0].second, 0);
}

// A peer that goes away while we write must not raise SIGPIPE.
TEST(TcpClient, WritingToAClosedPeerDoesNotKillTheProcess) {
  Listener server;
  Recorder rec;
  std::vector<uint8_t> big(1 << 20, 1);
  TPTCPClient client(0, &rec, new CThreadMutex);
  ASSERT_TRUE(Connected(client, server));
  server.ClosePeer();
  // The first writes may still succeed into the local buffer; a later one fails after the peer's
  // reset, where SIGPIPE would by default end the process. Hence several rows, until Poll turns
  // negative.
  for (int i = 0; i < 50; ++i) {
    client.Send(0, big.data(), static_cast<int32_t>(big.size()));
    if (client.Poll() < 0) break;
  }
  // A failed write or a detected close must reach the listener as a single disconnect.
  EXPECT_EQ(rec.disconnects, 1);
}

}  // namespace
