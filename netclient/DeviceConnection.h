// One TCP connection to a device: the login's control connection or a channel's media
// connection. Owns its transport client and every packet it sent until it is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "netclient/Framing.h"
#include "platform/Thread.h"
#include "transport/TPTCPClient.h"

class CDeviceConnection : public ITPListener, public IReplySink {
 public:
  using DisconnectFn = void (*)(uintptr_t context, int32_t reserved, int32_t minus_one);
  using DataFn = void (*)(const uint8_t* bytes, int32_t count, uint8_t channel, uintptr_t context);
  // A lost connection, for its owner (a media connection's device): (context, tag, reason).
  using LossFn = void (*)(uintptr_t context, int32_t tag, int32_t reason);
  enum : int32_t { kLossClosed = 1, kLossSilent = 2 };

  static constexpr uint32_t kLoginWaitMs = 10000;
  static constexpr uint32_t kBindWaitMs = 1500;
  static constexpr uint32_t kKeepAliveMs = 5000;
  // A watched connection that receives nothing for this long is dropped as lost.
  static constexpr uint32_t kSilenceMs = 10000;

  CDeviceConnection();
  ~CDeviceConnection() override;
  CDeviceConnection(const CDeviceConnection&) = delete;
  CDeviceConnection& operator=(const CDeviceConnection&) = delete;

  // address: dotted or a host name, resolved here; *dotted gets the address used.
  int32_t Connect(const char* address, int32_t port, int32_t timeout_s,
                  std::string* dotted = nullptr);
  // Before Connect: small packets go out at once instead of waiting behind the peer's
  // delayed acknowledgement of the one before (Nagle's algorithm).
  void SetNoDelay(bool on) { no_delay_ = on; }
  // Closes the connection, first writing out what is still queued for at most flush_ms.
  void Disconnect(uint32_t flush_ms = kFlushOnCloseMs);
  static constexpr uint32_t kFlushOnCloseMs = 200;
  void SetNotifications(DisconnectFn on_disconnect, DataFn on_data, uintptr_t context);
  // A loss that came before the disconnect callback was set is told now, once.
  void ReportLateLoss();
  void EnableKeepAlive() { keep_alive_.store(true); }
  // Told on the poll thread when the connection is lost (closed, reset, or silent while
  // watched), once per loss, with the context of SetNotifications.
  void SetLossNotice(LossFn fn, int32_t tag);
  // While on, kSilenceMs without a received byte counts as a loss. Turning it on starts
  // the count afresh.
  void WatchSilence(bool on);

  // Takes the packet; 0 when queued, -1 when there is nothing to send on or the
  // transport refused it.
  int32_t SendPacket(Packet packet);

  // 0 reply arrived, -1 not sent, -2 no reply in time, -3 the connection was closed or
  // lost while waiting (told at once, not at the end of the wait).
  int32_t LoginRequest(const char* user, const char* password);
  // 1 queued, -1 nothing to send on.
  int32_t ChannelRequest(IPacketDevice& device, int32_t channel, int32_t stream_type,
                         int32_t operate);
  int32_t PtzRequest(IPacketDevice& device, int32_t channel, int32_t command, int32_t p1,
                     int32_t p2, int32_t p3);
  int32_t PtzStopRequest(int32_t channel, int32_t command);
  // Sends the binding and waits up to wait_ms for its answer; the outcome does not matter.
  void Bind(Packet packet, uint32_t wait_ms = kBindWaitMs);

  // Copies the reply store (up to size bytes); returns the stored length.
  int32_t Reply(uint8_t* out, int32_t size);
  uint32_t LoginId();

  // One keep-alive check and one transport pass: 1 nothing ready, 0 handled, -1 no socket.
  // Also reports a loss that happened before the disconnect callback was set.
  int32_t KeepAliveTick();
  // The same tick for the poll thread's one poll() over every connection: the socket and
  // events to wait for, then the tick with what poll() reported for them.
  bool PollFd(int* fd, short* events);
  int32_t Service(short revents);
  // Milliseconds from now until this connection's next keep-alive is due (kNever: none).
  static constexpr uint32_t kNever = 0xFFFFFFFFu;
  uint32_t NextKeepAliveIn(uint32_t now) const;
  // Milliseconds until a watched connection's silence runs out (kNever: not watched).
  uint32_t NextSilenceIn(uint32_t now) const;

  // True from a successful Connect to the next Disconnect.
  bool Connected() const { return connected_.load(std::memory_order_acquire); }
  bool Polled() const { return polled_.load(std::memory_order_acquire); }
  void SetPolled(bool on);
  bool Lost() const { return lost_.load(); }
  // The keep-alive sent 5 s ago was still unacknowledged when the next one was due, and
  // something still is: the link is gone, though TCP has not given up on it yet.
  bool LinkInDoubt();
  // Packets whose buffers are still held.
  size_t HeldPackets();

  // ITPListener
  int32_t OnReceive(uint32_t tag, int socket, const uint8_t* bytes, int32_t count) override;
  int32_t OnDisconnect(uint32_t tag, int socket) override;
  int32_t OnSendResult(uint32_t tag, uintptr_t context, uint32_t sequence,
                       int32_t partial) override;

  // IReplySink
  void OnLoginReply(const uint8_t* bytes, int32_t count) override;
  void OnMediaData(const uint8_t* bytes, int32_t count, uint8_t channel, int32_t reserved) override;
  void OnBindReply(const uint8_t* bytes, int32_t count) override;
  void OnAliveReply(const uint8_t* bytes, int32_t count) override;

 private:
  enum : uint32_t { kGotLoginReply = 1, kGotBindReply = 2, kClosed = 4 };
  // Waits until a reply of the wanted kind came; a reply of another kind does not count.
  bool WaitFor(uint32_t kind, uint32_t timeout_ms);
  // The keep-alive and late loss report that come before each transport pass.
  void BeforePass();

  // Written by Connect and Disconnect on an application thread; the poll thread reads it
  // only while the connection is polled, and teardown runs under the device list lock.
  // client_mutex_ keeps an application thread's send from meeting another's Disconnect.
  std::mutex client_mutex_;
  std::unique_ptr<TPTCPClient> client_;
  CThreadMutex* transport_lock_ = nullptr;  // the client's lock, alive with client_
  std::atomic<DisconnectFn> on_disconnect_{nullptr};
  std::atomic<DataFn> on_data_{nullptr};
  std::atomic<uintptr_t> context_{0};

  // A written packet is wiped before it is freed: the login request holds the password.
  struct SentPacket {
    std::unique_ptr<uint8_t[]> data;
    int32_t length = 0;
    SentPacket() = default;
    SentPacket(Packet&& p) : data(std::move(p.data)), length(p.length) {}
    SentPacket(SentPacket&&) = default;
    SentPacket& operator=(SentPacket&& other);
    ~SentPacket();
  };
  std::mutex send_lock_;  // guards sent_
  std::map<int32_t, SentPacket> sent_;

  PacketFraming framing_;
  std::atomic<bool> keep_alive_{false};
  bool no_delay_ = false;  // set before Connect, on the connecting thread
  platform::Event reply_event_{true, false};
  std::mutex reply_lock_;  // guards reply_, reply_length_
  uint8_t reply_[kReplyStoreSize] = {};
  int32_t reply_length_ = 0;
  std::atomic<uint32_t> replies_{0};
  bool keep_alive_sent_ = false;  // poll thread only
  uint32_t last_keep_alive_ = 0;
  std::atomic<bool> polled_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> lost_{false};
  // Lost before anyone was there to hear it (the login had not set its callback yet):
  // the next tick reports it once the callback is set.
  std::atomic<bool> loss_unreported_{false};
  std::atomic<LossFn> on_loss_{nullptr};
  std::atomic<int32_t> loss_tag_{0};
  std::atomic<int32_t> loss_reason_{kLossClosed};
  std::atomic<bool> watch_silence_{false};
  std::atomic<bool> link_in_doubt_{false};
  std::atomic<uint32_t> last_receive_{0};
};
