// The recorder: one thread, one poll loop over the listening socket, every connection and
// the pacing of every open stream.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/devsim/Content.h"
#include "tools/devsim/Log.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/Protocol.h"

namespace devsim {

class Server {
 public:
  Server(const Config& config, const ContentLibrary& content, Logger& log);
  ~Server();
  // Binds 127.0.0.1 only: the simulator never serves another interface.
  bool Listen(std::string* error);
  uint16_t port() const { return port_; }
  // The port of the raw video listener; 0 without one.
  uint16_t raw_port() const { return raw_port_; }
  // Serves until stop_fd becomes readable.
  void Run(int stop_fd);

 private:
  enum class Role { kNew, kControl, kMedia, kRaw };

  // A video frame whose last byte is not written yet: `end` counts bytes since the
  // connection opened.
  struct SentMark {
    uint64_t end = 0;
    uint32_t seq = 0;
    bool key = false;
    bool video = true;
    bool mark = false;
    int64_t due_ms = 0;
  };

  struct Connection {
    int64_t id = 0;
    int fd = -1;
    Role role = Role::kNew;
    int64_t role_ms = 0;  // when it became a control or media connection; faults count from here
    PacketReader reader;
    std::vector<uint8_t> out;
    size_t out_pos = 0;
    uint64_t out_base = 0;  // bytes written and dropped from the front of `out`
    std::deque<SentMark> marks;
    // When the kernel received the bytes of the latest read (CLOCK_MONOTONIC µs; 0: not
    // known), logged with the packets in them as "rx_us".
    int64_t rx_us = 0;
    bool stalled = false;
    int64_t stall_ends_ms = -1;  // a stall of limited length: when it ends; -1 for ever
    bool stall_over = false;     // a stall happens once per connection
    bool closing = false;
    // Control: its login. Media: the login and channel it is bound to (0 / -1: unbound).
    uint32_t login_id = 0;
    int channel = -1;
    std::unique_ptr<ChannelFeed> feed;
    bool overflow = false;
    std::vector<uint8_t> chunk_pending;
    size_t chunk_next = 0;
    uint32_t injected = 0;  // bit i: config_.injections[i] was sent
  };

  struct Login {
    uint32_t id = 0;
    int64_t control = 0;
    std::vector<uint8_t> open;         // per channel
    std::vector<uint8_t> stream_type;  // per channel, as last requested
  };

  void Accept(int listen_fd, Role role);
  void LogSent(Connection& c);
  void Read(Connection& c);
  void Flush(Connection& c);
  void Close(Connection& c, const char* why);
  void Handle(Connection& c, const Packet& p);
  void HandleLogin(Connection& c, const Packet& p);
  void HandleChannelRequest(Connection& c, const Packet& p);
  void HandleBind(Connection& c, const Packet& p);
  void SetChannel(Login& login, int channel, bool open, int stream_type);
  void StartFeed(Connection& media);
  void StopFeed(Connection& media, const char* why);
  Connection* MediaOf(uint32_t login_id, int channel);
  void Pump(Connection& c, int64_t now);
  void QueueMedia(Connection& c, const uint8_t* data, size_t size, bool key);
  void Queue(Connection& c, const uint8_t* data, size_t size);
  void LogPacket(const char* dir, const Connection& c, const uint8_t* header, JsonLine fields);
  void Event(const Connection* c, const char* what, JsonLine fields = {});
  void Faults(Connection& c, int64_t now, int64_t* wake);
  void Inject(Connection& c, const Injection& in);
  uint32_t NewLoginId();

  const Config& config_;
  const ContentLibrary& content_;
  Logger& log_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  int raw_fd_ = -1;
  uint16_t raw_port_ = 0;
  int64_t next_id_ = 1;
  std::map<int64_t, std::unique_ptr<Connection>> conns_;
  std::map<uint32_t, Login> logins_;
  std::mt19937_64 rng_;
  std::vector<uint8_t> scratch_;
};

}  // namespace devsim
