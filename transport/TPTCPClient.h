// The non-blocking TCP client under every device connection. It owns no thread: its owner
// calls Poll over and over and hears back through ITPListener.
#pragma once

#include <cstdint>
#include <deque>

#include "transport/RefCount.h"

class ITPListener {
 public:
  virtual ~ITPListener() = default;
  virtual int32_t OnReceive(uint32_t tag, int socket, const uint8_t* bytes, int32_t count) = 0;
  // The socket is still open during the call.
  virtual int32_t OnDisconnect(uint32_t tag, int socket) = 0;
  virtual int32_t OnReserved(uint32_t, int) { return 0; }
  // partial == 0: the row is complete. Otherwise the answer decides: 0 keep the rest,
  // 1 drop the whole queue, anything else leave the queue as it is.
  virtual int32_t OnSendResult(uint32_t tag, uintptr_t context, uint32_t sequence,
                               int32_t partial) = 0;
  virtual int32_t OnQueueLevel(uint32_t, int32_t) { return 0; }
  virtual int32_t OnTimer(uint32_t) { return 0; }
};

// Transport results: a socket, a sequence number or 0 for success, negative for failure.
enum : int32_t {
  TP_ERROR = -1,
  TP_ERROR_BIND = -10,
  TP_ERROR_NOT_PROVIDED = -101,
  TP_ERROR_NONBLOCKING = -103,
};

class ITPObject {
 public:
  virtual ~ITPObject();
  virtual int32_t Reserved1() { return TP_ERROR_NOT_PROVIDED; }
  virtual int32_t Reserved2() { return TP_ERROR_NOT_PROVIDED; }
  virtual int32_t ConnectFrom(const char*, int32_t, const char*, int32_t) {
    return TP_ERROR_NOT_PROVIDED;
  }
  virtual int32_t Connect(const char*, int32_t) { return TP_ERROR_NOT_PROVIDED; }
  virtual int32_t Send(uintptr_t context, const uint8_t* data, int32_t length) = 0;
  virtual int32_t Close() { return 0; }
  virtual int32_t Poll() = 0;
  virtual std::deque<DataRow*>& SendQueue() { return queue_; }
  virtual int32_t RawSend(uintptr_t context, const uint8_t* data, int32_t length) = 0;

 protected:
  ITPObject() = default;
  void DropQueue();

  uint32_t remote_address_ = 0;  // network byte order
  int socket_ = -1;
  uint16_t remote_port_ = 0;  // network byte order
  uint32_t local_address_ = 0;
  uint16_t local_port_ = 0;  // 0: not bound before connecting
  ITPListener* listener_ = nullptr;
  CNewMutex* lock_ = nullptr;
  std::deque<DataRow*> queue_;
  uint32_t tag_ = 0;
  uint16_t sequence_ = 0;
  int32_t no_delay_ = 0;
  int32_t socket_recv_buffer_ = 65536;
  int32_t socket_send_buffer_ = 65536;
  int32_t recv_buffer_size_ = 65536;
  int32_t timeout_sec_ = 0;
  int32_t timeout_usec_ = 1;
  uint8_t* recv_buffer_ = nullptr;
  DataRowPool pool_;
};

class TPTCPClient : public ITPObject {
 public:
  // A null lock makes the client create its own CNullMutex.
  TPTCPClient(uint32_t tag, ITPListener* listener, CNewMutex* lock);
  ~TPTCPClient() override;

  int32_t ConnectFrom(const char* local_ip, int32_t local_port, const char* remote_ip,
                      int32_t remote_port) override;
  // remote_ip must already be dotted: the client does no name resolution.
  int32_t Connect(const char* remote_ip, int32_t remote_port) override;
  // Queues the caller's buffer without copying it; the caller keeps it alive until the
  // row is reported complete or the client closes. Returns the row's sequence number.
  int32_t Send(uintptr_t context, const uint8_t* data, int32_t length) override;
  int32_t Close() override;
  // Writes what is still queued, waiting at most timeout_ms for the socket to take it,
  // so that a client-side close does not lose the last packets (a pan/tilt/zoom stop).
  // Returns the number of rows still unsent.
  int32_t Flush(uint32_t timeout_ms);
  // One pass: 1 nothing ready, 0 something handled, -1 no socket or poll failed.
  int32_t Poll() override;
  // For an owner that waits on many clients in one poll(): the socket and the events to
  // wait for (false without a socket), then the pass itself with what poll() reported.
  // Queued rows are tried even without POLLOUT, so a row queued during the wait goes out.
  bool WantedEvents(int* fd, short* events);
  int32_t Service(short revents);
  // Bytes written to the socket that the peer has not acknowledged yet (sent or not).
  int32_t UnacknowledgedBytes();
  // Treats the connection as lost now (a peer gone silent): OnDisconnect, then close.
  int32_t Drop();

  // Dead links: unacknowledged data or unanswered keep-alive probes end the connection
  // after about this long, instead of TCP retrying for a quarter of an hour.
  static constexpr int kUserTimeoutMs = 15000;
  static constexpr int kKeepAliveIdleS = 5;
  static constexpr int kKeepAliveIntervalS = 2;
  static constexpr int kKeepAliveCount = 3;
  int32_t RawSend(uintptr_t context, const uint8_t* data, int32_t length) override;
  virtual int32_t SetMaxQueue(int32_t count);

  int32_t SetTimeout(int32_t seconds, int32_t microseconds);
  int32_t SetRecvBufferSize(int32_t bytes);
  // TCP_NODELAY at the next Connect.
  void SetNoDelay(bool on) { no_delay_ = on ? 1 : 0; }
  // SO_SNDBUF to apply at the next Connect; 0 or less keeps the system's size.
  void SetSocketSendBuffer(int32_t bytes) { socket_send_buffer_ = bytes; }
  int Socket();

 private:
  int TimeoutMs() const;
  // Writes queued rows while the socket takes them; false when a send failed.
  bool WriteQueued();
  int32_t ServiceLocked(short revents);
  void LostLocked();

  int32_t max_queue_ = 0;
};

void TPSocketStartup();
void TPSocketCleanup();
