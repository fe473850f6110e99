/*
 * Connects a TCP socket with a bounded wait, queues outgoing rows and moves data in both
 * directions when its owner runs a pass. Send only queues; Poll, Service and Flush do the writing,
 * through WriteQueued and RawSend. Received bytes, finished rows and losses go to the listener
 * from inside those passes. The socket and queue are worked on under lock_, which must let the
 * same thread enter again, because Connect and LostLocked call Close while holding it.
 */
#include "transport/TPTCPClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>

namespace {

class LockGuard {
 public:
  explicit LockGuard(CNewMutex* lock) : lock_(lock) { lock_->Lock(); }
  ~LockGuard() { lock_->Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  CNewMutex* lock_;
};

void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

void TPSocketStartup() {}
void TPSocketCleanup() {}

// The queue is emptied while pool_ still exists, since releasing a row puts it back there; the
// members are destroyed after this body.
ITPObject::~ITPObject() {
  DropQueue();
  delete[] recv_buffer_;
  recv_buffer_ = nullptr;
}

void ITPObject::DropQueue() {
  while (!queue_.empty()) {
    DataRow* row = queue_.front();
    queue_.pop_front();
    row->Release();
  }
}

TPTCPClient::TPTCPClient(uint32_t tag, ITPListener* listener, CNewMutex* lock) {
  tag_ = tag;
  listener_ = listener;
  // Locks start with count 0, so the AddRef below makes the client a holder. A lock nobody else
  // holds is deleted by the Release in the destructor.
  lock_ = lock ? lock : new CNullMutex;
  lock_->AddRef();
  recv_buffer_ = new uint8_t[recv_buffer_size_];
}

TPTCPClient::~TPTCPClient() {
  // Close takes the lock, so it has to run before the lock is released.
  Close();
  lock_->Release();
  lock_ = nullptr;
}

int TPTCPClient::Socket() {
  LockGuard guard(lock_);
  return socket_;
}

// The default of 0 s and 1 µs gives (1 + 999) / 1000 = 1 ms, and 1500 µs gives 2 ms.
int TPTCPClient::TimeoutMs() const {
  // Round microseconds up so that a non-zero timeout never becomes a zero wait.
  long long ms = static_cast<long long>(timeout_sec_) * 1000 + (timeout_usec_ + 999) / 1000;
  // poll() takes an int and treats a negative value as no limit, so a long timeout is capped
  // rather than wrapped.
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

int32_t TPTCPClient::SetTimeout(int32_t seconds, int32_t microseconds) {
  LockGuard guard(lock_);
  if (seconds < 0 || microseconds < 0) return -1;
  timeout_sec_ = seconds;
  timeout_usec_ = microseconds;
  return 0;
}

int32_t TPTCPClient::SetRecvBufferSize(int32_t bytes) {
  LockGuard guard(lock_);
  if (bytes < 1 || bytes > 1048575) return -1;
  // The new buffer is allocated before the old one is freed, so a failure leaves the client with a
  // working buffer.
  uint8_t* buffer = new (std::nothrow) uint8_t[bytes];
  if (!buffer) return -2;
  delete[] recv_buffer_;
  recv_buffer_ = buffer;
  recv_buffer_size_ = bytes;
  return 0;
}

// A count of 0 or less means no limit, as Send checks the queue only against a positive one.
int32_t TPTCPClient::SetMaxQueue(int32_t count) {
  max_queue_ = count;
  return 0;
}

// Only stores the local end; Connect binds to it when it creates a socket. With local_port 0 there
// is no bind, even if local_ip is given.
int32_t TPTCPClient::ConnectFrom(const char* local_ip, int32_t local_port, const char* remote_ip,
                                 int32_t remote_port) {
  {
    LockGuard guard(lock_);
    local_address_ = inet_addr(local_ip ? local_ip : "");
    local_port_ = htons(static_cast<uint16_t>(local_port));
  }
  return Connect(remote_ip, remote_port);
}

int32_t TPTCPClient::Connect(const char* remote_ip, int32_t remote_port) {
  LockGuard guard(lock_);
  remote_address_ = inet_addr(remote_ip ? remote_ip : "");
  remote_port_ = htons(static_cast<uint16_t>(remote_port));

  // A socket left from an earlier Connect is used again, and then the local address is not bound
  // anew.
  if (socket_ < 0) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket_ < 0) return -1;
    if (local_port_ != 0) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = local_address_;
      local.sin_port = local_port_;
      if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Print("bind local address error\n");
        Close();
        return TP_ERROR_BIND;
      }
    }
  }

  // In non-blocking mode connect() returns at once, which lets the poll below limit the wait.
  int flags = fcntl(socket_, F_GETFL, 0);
  if (flags < 0 || fcntl(socket_, F_SETFL, flags | O_NONBLOCK) < 0) return TP_ERROR_NONBLOCKING;

  if (no_delay_ == 1) {
    int one = 1;
    if (setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0)
      Print("error setsockopt nodelay");
  }
  // Every device socket: a pulled cable must end in a loss, not in silence for ever.
  int on = 1, idle = kKeepAliveIdleS, interval = kKeepAliveIntervalS, count = kKeepAliveCount;
  // Probing starts after 5 idle seconds and repeats every 2; sent data may stay unacknowledged for
  // 15 seconds. An option the system refuses does not stop the connect.
  unsigned user_timeout = kUserTimeoutMs;
  setsockopt(socket_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(socket_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(socket_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(socket_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(socket_, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
  // Buffer sizes are set before connect() because TCP settles its window scaling during the
  // handshake.
  if (socket_recv_buffer_ > 0)
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &socket_recv_buffer_, sizeof socket_recv_buffer_);
  if (socket_send_buffer_ > 0)
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &socket_send_buffer_, sizeof socket_send_buffer_);

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = remote_address_;
  remote.sin_port = remote_port_;
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0)
    return socket_;
  // A socket that is already connected stays in use as it is.
  if (errno == EISCONN) return socket_;

  // A connect that failed at once leaves a socket that polls writable here, so only an
  // attempt still in progress is worth the timed wait.
  if (errno != EINPROGRESS && errno != EINTR && errno != EALREADY && errno != EAGAIN) {
    Close();
    return -1;
  }
  pollfd pfd{socket_, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, TimeoutMs());
  } while (ready < 0 && errno == EINTR);
  if (ready > 0 && (pfd.revents & POLLOUT)) {
    // Writable only means that the attempt has ended; SO_ERROR says how. Starting from -1 makes a
    // failed getsockopt count as a failed connect.
    int error = -1;
    socklen_t len = sizeof error;
    getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error == 0) return socket_;
  }
  Close();
  return -1;
}

int32_t TPTCPClient::Send(uintptr_t context, const uint8_t* data, int32_t length) {
  LockGuard guard(lock_);
  if (max_queue_ > 0 && queue_.size() >= static_cast<size_t>(max_queue_)) return -1;
  DataRow* row = pool_.Get();
  if (!row) return -1;  // no memory for a row: refuse as for a full queue
  // The queue's own reference, given back by WriteQueued or DropQueue.
  row->AddRef();
  row->length = length;
  row->context = context;
  row->data = data;
  row->socket = socket_;
  // The counter has 16 bits: after 65535 comes 0, so the returned number never turns negative.
  row->sequence = ++sequence_;
  queue_.push_back(row);
  return static_cast<int32_t>(row->sequence);
}

int32_t TPTCPClient::Close() {
  LockGuard guard(lock_);
  int32_t result = 0;
  if (socket_ >= 0) {
    result = ::close(socket_);
    socket_ = -1;
  }
  // Rows still queued are released without an OnSendResult call.
  DropQueue();
  return result;
}

// Returns the number of bytes the socket took, which may be fewer than asked, or -1 with errno
// left for WriteQueued to read. An empty row gives 0, which WriteQueued counts as complete.
int32_t TPTCPClient::RawSend(uintptr_t, const uint8_t* data, int32_t length) {
  int fd = socket_;
  if (fd < 0) {
    Print("socket invalid\n");
    return -1;
  }
  if (!data || length <= 0) return 0;
  ssize_t sent;
  do {
    sent = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return static_cast<int32_t>(sent);
}

int32_t TPTCPClient::Poll() {
  LockGuard guard(lock_);
  if (socket_ < 0) return -1;

  // POLLOUT is asked for only when rows wait; an idle socket is usually writable and would end the
  // wait at once.
  pollfd pfd{socket_, static_cast<short>(POLLIN | (queue_.empty() ? 0 : POLLOUT)), 0};
  int n = ::poll(&pfd, 1, TimeoutMs());
  if (n < 0) {
    if (errno == EINTR) return 1;
    Print("client select error\n");
    return -1;
  }
  if (n == 0) return 1;

  return ServiceLocked(pfd.revents);
}

// Expects the lock to be held. It is let go around OnDisconnect so that the callback does not run
// under this hold, and Close comes afterwards because the listener is promised an open socket.
void TPTCPClient::LostLocked() {
  if (listener_) {
    int fd = socket_;
    lock_->Unlock();
    listener_->OnDisconnect(tag_, fd);
    lock_->Lock();
  }
  Close();
}

int32_t TPTCPClient::UnacknowledgedBytes() {
  LockGuard guard(lock_);
  int queued = 0;
  if (socket_ < 0 || ioctl(socket_, SIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

int32_t TPTCPClient::Drop() {
  LockGuard guard(lock_);
  if (socket_ < 0) return -1;
  LostLocked();
  return 0;
}

bool TPTCPClient::WantedEvents(int* fd, short* events) {
  LockGuard guard(lock_);
  if (socket_ < 0) return false;
  *fd = socket_;
  *events = static_cast<short>(POLLIN | (queue_.empty() ? 0 : POLLOUT));
  return true;
}

// Adding POLLOUT when rows wait is harmless on a full socket: the send fails with EAGAIN and the
// row stays queued.
int32_t TPTCPClient::Service(short revents) {
  LockGuard guard(lock_);
  if (socket_ < 0) return -1;
  if (revents == 0 && queue_.empty()) return 1;
  return ServiceLocked(static_cast<short>(revents | (queue_.empty() ? 0 : POLLOUT)));
}

int32_t TPTCPClient::ServiceLocked(short revents) {
  // An error or hang-up counts as readable: recv then tells what happened.
  if (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
    // One read per pass; bytes beyond the buffer size stay in the socket and make the next poll
    // report it readable again.
    ssize_t got = ::recv(socket_, recv_buffer_, static_cast<size_t>(recv_buffer_size_), 0);
    if (got > 0) {
      if (listener_) listener_->OnReceive(tag_, socket_, recv_buffer_, static_cast<int32_t>(got));
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // Spurious wake-up: nothing arrived and nothing was lost.
    } else {
      // Zero bytes means that the peer has closed its side; the remaining errors are handled as a
      // loss too.
      LostLocked();
      return 0;
    }
    // OnReceive runs with the lock held and may have closed the client, so the socket is checked
    // again before writing.
    if (socket_ < 0) return 0;
  }

  if (!(revents & POLLOUT)) return 0;
  // A failed send does not end the connection here; that is left to the receive branch of a later
  // pass.
  WriteQueued();
  return 0;
}

bool TPTCPClient::WriteQueued() {
  // The count is fixed at the start, so rows the listener queues from OnSendResult cannot keep
  // this loop going.
  for (size_t k = queue_.size(); k > 0 && !queue_.empty(); --k) {
    DataRow* row = queue_.front();
    int32_t sent = RawSend(row->context, row->data, row->length);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (sent >= row->length) {
      if (listener_) listener_->OnSendResult(tag_, row->context, row->sequence, 0);
      queue_.pop_front();
      row->Release();
      continue;
    }
    int32_t answer = 0;  // without a listener, go on past the sent bytes
    if (listener_) answer = listener_->OnSendResult(tag_, row->context, row->sequence, sent);
    // If 400 bytes of a 1000-byte row went out, the row stays in front with 600 bytes left and the
    // same sequence number.
    if (answer == 0) {
      row->length -= sent;
      row->data += sent;
    } else if (answer == 1) {
      DropQueue();
    }
    // A short write means the socket has no more room for now, so the next row would not fit
    // either.
    break;
  }
  return true;
}

int32_t TPTCPClient::Flush(uint32_t timeout_ms) {
  LockGuard guard(lock_);
  using clock = std::chrono::steady_clock;
  // A steady clock keeps the deadline right when the system time is changed.
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  while (socket_ >= 0 && !queue_.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    // Less than a whole millisecond left counts as 0, so a timeout of 0 writes nothing and just
    // returns the queue length.
    if (left.count() <= 0) break;
    pollfd pfd{socket_, POLLOUT, 0};
    int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    if (!WriteQueued()) break;
  }
  return static_cast<int32_t>(queue_.size());
}
