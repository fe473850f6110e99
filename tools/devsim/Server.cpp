/*
 * A single-threaded poll loop plays the recorder: it accepts clients, cuts their bytes into
 * packets, answers logins and bindings, and streams each bound channel's media while injecting the
 * configured faults. A connection starts without a role; a login packet makes it a control
 * connection, a bind packet a media connection, and the raw listener's clients stream at once.
 * Control and media connections meet in the table of logins: a channel flows when its login has it
 * open and a media connection is bound to it, in whichever order these happen. Outgoing bytes are
 * appended to a per-connection queue that Flush writes as the socket allows. Close only marks a
 * connection, and the loop erases it later, so references held further up the call chain stay
 * valid.
 */
#include "tools/devsim/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devsim {

namespace {

// A reader that falls this far behind loses frames up to the next key frame.
constexpr size_t kHighWater = 4u << 20;
// Well below the high mark, so that a slow reader does not flip between overflow and resume on
// every frame: production stops above 4 MiB queued and starts again at 256 KiB or less.
constexpr size_t kLowWater = 256u << 10;
constexpr size_t kMaxConnections = 1000;

bool SameSecret(const std::string& a, const std::string& b) {
  // Compare all bytes whatever the first difference, so timing tells nothing.
  unsigned diff = unsigned(a.size() ^ b.size());
  // The loop runs over a, the text from the client, and pads a shorter b with zeros; a length
  // difference is already in diff, so "ab" against "abc" fails although the shared bytes match.
  for (size_t i = 0; i < a.size(); ++i)
    diff |= unsigned(uint8_t(a[i]) ^ uint8_t(i < b.size() ? b[i] : 0));
  return diff == 0;
}

// clear() alone only resets the length and leaves the characters in memory. explicit_bzero is used
// because a plain memset before it could be optimised away.
void Wipe(std::string* s) {
  if (!s->empty()) explicit_bzero(s->data(), s->size());
  s->clear();
}

// A non-blocking listener on a dotted IPv4 address; -1 with a message on failure.
int OpenListener(const std::string& address, uint16_t port, uint16_t* bound, std::string* error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  // With port 0 the kernel picks a free port, so the real number has to be read back from the
  // socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

Server::Server(const Config& config, const ContentLibrary& content, Logger& log)
    : config_(config), content_(content), log_(log) {
  // A non-zero seed repeats the same sequence of random numbers, which login ids, chunk sizes and
  // garbage bytes all draw from in turn; one extra draw shifts everything after it. Without a
  // seed, two 32-bit draws fill the 64 bits.
  rng_.seed(config.seed ? config.seed
                        : (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}());
}

Server::~Server() {
  for (auto& [id, c] : conns_)
    if (c->fd >= 0) ::close(c->fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (raw_fd_ >= 0) ::close(raw_fd_);
}

// If the raw listener fails, the main one stays open until the destructor closes it. port_ and
// raw_port_ hold the ports really bound.
bool Server::Listen(std::string* error) {
  listen_fd_ = OpenListener(config_.listen_address, config_.port, &port_, error);
  if (listen_fd_ < 0) return false;
  if (config_.raw) {
    raw_fd_ = OpenListener(config_.listen_address, config_.raw_port, &raw_port_, error);
    if (raw_fd_ < 0) return false;
  }
  return true;
}

// A null connection is logged under id 0, for events that belong to the server as a whole.
void Server::Event(const Connection* c, const char* what, JsonLine fields) {
  log_.Write("ev", c ? c->id : 0, JsonLine().Str("ev", what).Append(fields));
}

// header must point to at least kHeaderSize bytes. What is passed here is written in full as hex,
// so a caller has to blank secrets first, as HandleLogin does.
void Server::LogPacket(const char* dir, const Connection& c, const uint8_t* header,
                       JsonLine fields) {
  if (!log_.enabled()) return;
  JsonLine line;
  line.Int("cmd", header[0]).Int("len", GetLe32(header + 4)).Int("b8", header[8]);
  line.Str("hdr", Hex(header, kHeaderSize));
  if (c.rx_us > 0 && std::strcmp(dir, "rx") == 0) line.Int("rx_us", c.rx_us);
  log_.Write(dir, c.id, line.Append(fields));
}

// Each pass first runs what is due by time, then erases closed connections, then polls. Readiness
// on stop_fd ends the loop.
void Server::Run(int stop_fd) {
  std::vector<pollfd> fds;
  std::vector<int64_t> ids;
  for (;;) {
    int64_t now = MonotonicMs();
    // The earliest moment anything is due. Faults and the feeds only ever lower it, so a quiet
    // server still wakes once a second.
    int64_t wake = now + 1000;
    for (auto& [id, c] : conns_) {
      if (c->closing) continue;
      Faults(*c, now, &wake);
      // A stall that ends keeps the stream producing, so the backlog goes out as a burst.
      if (c->feed && (!c->stalled || c->stall_ends_ms >= 0) && !c->closing) {
        // Pump ends in Flush, which can close the connection and drop its feed; hence the second
        // test of c->feed below.
        Pump(*c, now);
        if (c->feed && !c->overflow) wake = std::min(wake, c->feed->next_due());
        // An overflowed feed has no due time that matters, so the queue is looked at again every
        // 20 ms until Pump finds it drained far enough.
        if (c->overflow) wake = std::min(wake, now + 20);
      }
    }
    // The one place where single connections are erased. Erasing inside Close would break the
    // loops over conns_ that call it, directly or through Faults and Pump.
    for (auto it = conns_.begin(); it != conns_.end();)
      it = it->second->closing ? conns_.erase(it) : std::next(it);

    fds.clear();
    ids.clear();
    fds.push_back({stop_fd, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    if (raw_fd_ >= 0) fds.push_back({raw_fd_, POLLIN, 0});
    const size_t first = fds.size();
    for (auto& [id, c] : conns_) {
      // A stalled connection is neither read nor written, so the client sees its TCP window fill
      // up. Leaving it in the poll set would also make poll return at once for as long as unread
      // data waits.
      if (c->stalled) continue;
      short events = POLLIN;
      if (c->out_pos < c->out.size()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
      // ids runs parallel to fds from index first on, so both must be pushed together and after
      // the same skip.
      ids.push_back(id);
    }
    // A deadline already past gives 0, which polls without waiting; this happens when Pump stops
    // at its limit of units with more still due.
    int64_t timeout = std::clamp<int64_t>(wake - MonotonicMs(), 0, 1000);
    int n = ::poll(fds.data(), fds.size(), int(timeout));
    if (n < 0 && errno != EINTR) {
      Event(nullptr, "poll_failed", JsonLine().Str("error", std::strerror(errno)));
      break;
    }
    // A timeout or an interrupting signal goes back to the top, where the due work is done.
    if (n <= 0) continue;
    if (fds[0].revents) {
      Event(nullptr, "stop");
      break;
    }
    if (fds[1].revents & POLLIN) Accept(listen_fd_, Role::kNew);
    if (raw_fd_ >= 0 && (fds[2].revents & POLLIN)) Accept(raw_fd_, Role::kRaw);
    for (size_t i = 0; i < ids.size(); ++i) {
      short r = fds[first + i].revents;
      if (!r) continue;
      // Looked up again because handling an earlier entry may have closed this one: a control
      // connection that ends takes its media connections with it, and their poll results are then
      // stale.
      auto it = conns_.find(ids[i]);
      if (it == conns_.end() || it->second->closing) continue;
      Connection& c = *it->second;
      // Hang-ups and errors also go to Read, where recvmsg reports the end or the error and the
      // connection is closed in one place.
      if (r & (POLLIN | POLLHUP | POLLERR)) Read(c);
      if (!c.closing && (r & POLLOUT)) Flush(c);
    }
  }
  for (auto& [id, c] : conns_) Close(*c, "stopping");
  conns_.clear();
}

void Server::Accept(int listen_fd, Role role) {
  // Takes every waiting client until accept4 would block, which relies on the listener being
  // non-blocking.
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Taken and closed instead of left waiting: a client left in the backlog would keep the
    // listener readable and the loop spinning.
    if (conns_.size() >= kMaxConnections) {
      ::close(fd);
      Event(nullptr, "refused", JsonLine().Str("reason", "too many connections"));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The kernel's receive time of what is read: a client's packets are timed as they
    // reached the device, however late this loop reads them.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->id = next_id_++;
    c->fd = fd;
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    Event(c.get(), "accept",
          JsonLine()
              .Str("peer", std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port)))
              .Bool("raw", role == Role::kRaw));
    // The map owns the connection through a pointer, so this reference outlives the move on the
    // next line, while c is empty after it.
    Connection& added = *c;
    conns_[c->id] = std::move(c);
    if (role == Role::kRaw) {
      // Nothing to ask for: the video starts at once.
      added.role = Role::kRaw;
      added.role_ms = MonotonicMs();
      added.channel = config_.raw_channel;
      StartFeed(added);
    }
  }
}

void Server::Read(Connection& c) {
  uint8_t buf[16384];
  // At most 16 reads of 16 KiB, 256 KiB in all, so that one busy client cannot hold up the others.
  // What is left makes the next poll return at once.
  for (int rounds = 0; rounds < 16 && !c.closing; ++rounds) {
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(c.fd, &msg, MSG_DONTWAIT);
    if (n > 0 && config_.delayed_ack) {
      // Linux turns quick acknowledgements back on by itself; off again after every read.
      int off = 0;
      ::setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
    }
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); n > 0 && cm; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec at{}, real{};
      std::memcpy(&at, CMSG_DATA(cm), sizeof at);
      ::clock_gettime(CLOCK_REALTIME, &real);
      // The kernel stamps with the wall clock while the log uses the monotonic one, so the age is
      // computed and subtracted. Read at 10.001 s with a stamp of 9.998 s: 1000000 + (1000000 -
      // 998000000) / 1000 = 3000 us ago. A wall clock set back in between would give a negative
      // age, which counts as 0.
      const int64_t ago_us = (int64_t(real.tv_sec) - at.tv_sec) * 1000000 + (real.tv_nsec - at.tv_nsec) / 1000;
      c.rx_us = MonotonicUs() - std::max<int64_t>(ago_us, 0);
    }
    if (n == 0) {
      Close(c, "peer closed");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Close(c, "receive failed");
      return;
    }
    // Still read, and thrown away, because only reading shows that the player has gone.
    if (c.role == Role::kRaw) continue;  // a raw reader has nothing to say
    c.reader.Feed(buf, size_t(n));
    Packet p;
    while (!c.closing && !c.stalled && c.reader.Next(&p)) Handle(c, p);
    // Checked after the whole packets before the bad header have been handled, so those still get
    // their replies.
    if (c.reader.failed()) {
      Event(&c, "framing_error", JsonLine().Str("reason", "body length above 34816"));
      Close(c, "framing error");
      return;
    }
    if (c.stalled) return;
  }
}

// Writes until the queue is empty or the socket is full; Run then polls for POLLOUT to go on. It
// may close the connection, so callers must not assume an open socket afterwards.
void Server::Flush(Connection& c) {
  if (c.closing || c.stalled) return;
  while (c.out_pos < c.out.size()) {
    ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out_pos += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      Close(c, "send failed");
      return;
    }
  }
  LogSent(c);
  if (c.out_pos == c.out.size()) {
    // out_base counts the bytes already removed from out, so out_base + out_pos is the total ever
    // sent and the positions stored in marks stay valid when the buffer is emptied or shifted.
    c.out_base += c.out.size();
    c.out.clear();
    c.out_pos = 0;
  } else if (c.out_pos > (1u << 20)) {
    // The sent part is cut off only once it exceeds 1 MiB, as each cut moves all the remaining
    // bytes to the front.
    c.out.erase(c.out.begin(), c.out.begin() + std::ptrdiff_t(c.out_pos));
    c.out_base += c.out_pos;
    c.out_pos = 0;
  }
}

// Reports the frames whose end position has been passed. The time is when the kernel took the last
// byte, not when the client received it. Marks are queued in stream order, so looking at the front
// is enough.
void Server::LogSent(Connection& c) {
  const uint64_t written = c.out_base + c.out_pos;
  while (!c.marks.empty() && c.marks.front().end <= written) {
    const SentMark& m = c.marks.front();
    const int64_t us = MonotonicUs();
    if (m.video) {
      JsonLine f;
      f.Int("channel", c.channel).Int("seq", m.seq).Int("us", us);
      if (m.key) f.Bool("key", true);
      Event(&c, "sent", f);
    }
    if (m.mark)
      Event(&c, "mark", JsonLine().Int("channel", c.channel).Str("kind", m.video ? "video" : "audio")
                            .Int("us", us).Int("capture_ms", m.due_ms));
    c.marks.pop_front();
  }
}

// Repeated calls do nothing. The flag is set before anything else, so calls made from here or
// later in the same pass see the connection as gone.
void Server::Close(Connection& c, const char* why) {
  if (c.closing) return;
  c.closing = true;
  StopFeed(c, why);
  Event(&c, "close", JsonLine().Str("reason", why));
  // Compared by text: the reason must stay identical to the one Faults passes, or the reset is
  // silently lost.
  if (c.fd >= 0 && config_.drop_by_reset && std::strcmp(why, "dropped by fault") == 0) {
    linger reset{1, 0};  // a close with nothing lingering sends a reset
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  if (c.fd >= 0) ::close(c.fd);
  // Keeps the destructor from closing a descriptor number that may belong to another connection by
  // then.
  c.fd = -1;
  if (c.role == Role::kControl && c.login_id) {
    const uint32_t id = c.login_id;
    logins_.erase(id);
    // The recorder ends a login's streams with its control connection.
    for (auto& [other_id, m] : conns_)
      if (m->role == Role::kMedia && m->login_id == id) Close(*m, "login ended");
  }
}

// Times count from role_ms, the moment the connection got its role, so one that has sent neither a
// login nor a binding has no faults. What is not yet due lowers wake so that the loop returns in
// time.
void Server::Faults(Connection& c, int64_t now, int64_t* wake) {
  if (c.role == Role::kNew) return;
  // Raw connections follow the media setting here. For stalls they follow the general one, since
  // stall_media_after is read for the media role alone.
  const double drop =
      c.role == Role::kControl ? config_.drop_control_after : config_.drop_media_after;
  if (drop >= 0) {
    int64_t at = c.role_ms + int64_t(drop * 1000);
    if (now >= at) {
      Event(&c, "fault_drop");
      Close(c, "dropped by fault");
      return;
    }
    *wake = std::min(*wake, at);
  }
  const double stall = c.role == Role::kMedia && config_.stall_media_after >= 0
                           ? config_.stall_media_after
                           : config_.stall_after;
  // stall_over makes the stall happen once; without it the same start time would trigger it again
  // as soon as it ended.
  if (stall >= 0 && !c.stalled && !c.stall_over) {
    int64_t at = c.role_ms + int64_t(stall * 1000);
    if (now >= at) {
      c.stalled = true;
      // Without a length, no end time is set here, and the stall lasts as long as the connection.
      // With stall_after 2 and stall_for 3, it begins 2 s after the role was taken and ends about
      // 3 s after it began.
      if (config_.stall_for >= 0) c.stall_ends_ms = now + int64_t(config_.stall_for * 1000);
      Event(&c, "fault_stall");
    } else {
      *wake = std::min(*wake, at);
    }
  }
  if (c.stalled && c.stall_ends_ms >= 0) {
    if (now >= c.stall_ends_ms) {
      c.stalled = false;
      c.stall_over = true;
      c.stall_ends_ms = -1;
      Event(&c, "fault_stall_end");
    } else {
      *wake = std::min(*wake, c.stall_ends_ms);
    }
  }
  // Injections that fall due during a stall wait until it is over, then go out in the order of the
  // list.
  for (size_t i = 0; i < config_.injections.size() && !c.stalled; ++i) {
    const Injection& in = config_.injections[i];
    if (in.media != (c.role == Role::kMedia) || (c.injected & (1u << i))) continue;
    int64_t at = c.role_ms + int64_t(in.after * 1000);
    if (now >= at) {
      // One bit per list entry records what this connection has had, so each injection is sent to
      // it once.
      c.injected |= 1u << i;
      Inject(c, in);
    } else {
      *wake = std::min(*wake, at);
    }
  }
}

void Server::Inject(Connection& c, const Injection& in) {
  std::vector<uint8_t> packet(kHeaderSize, 0);
  const char* kind = "unknown";
  switch (in.kind) {
    case InjectKind::kOversize: {
      kind = "oversize";
      packet[0] = c.role == Role::kMedia ? kCmdMedia : kCmdAck;
      packet[8] = uint8_t(c.channel);
      // One byte above the limit, 34817, the smallest length that breaks it.
      PutLe32(&packet[4], kMaxBody + 1);
      packet.resize(kHeaderSize + 64, 0xEE);  // far short of what the header announces
      break;
    }
    case InjectKind::kUnknown:
      packet[0] = 0x7E;
      PutLe32(&packet[4], 16);
      packet.resize(kHeaderSize + 16, 0x5A);
      break;
    case InjectKind::kLoginReply: {
      kind = "login-reply";
      LoginReply reply;
      reply.accepted = false;
      reply.reason = 1;
      reply.channels = uint8_t(config_.channels);
      packet = BuildLoginReply(reply);
      break;
    }
    case InjectKind::kMedia: {
      kind = "media";
      // A channel this connection is not bound to (any channel, on a control connection).
      const int channel = c.role == Role::kMedia ? (c.channel + 1) % 256 : 0;
      // The channel above wraps to stay within one byte: a connection bound to channel 255 gets a
      // packet for channel 0.
      auto header = BuildMediaHeader(channel, 16);
      packet.assign(header.begin(), header.end());
      packet.resize(kHeaderSize + 16, 0xA5);
      break;
    }
  }
  // Media packets are queued with header and body together, so the injected one lands between
  // packets and never inside another.
  Queue(c, packet.data(), packet.size());
  LogPacket("tx", c, packet.data(), JsonLine().Str("name", "injected").Str("kind", kind));
  Event(&c, "fault_inject", JsonLine().Str("kind", kind));
  Flush(c);
}

void Server::Queue(Connection& c, const uint8_t* data, size_t size) {
  c.out.insert(c.out.end(), data, data + size);
}

void Server::Handle(Connection& c, const Packet& p) {
  switch (p.command()) {
    case kCmdLogin:
      HandleLogin(c, p);
      return;
    case kCmdChannelRequest:
      HandleChannelRequest(c, p);
      return;
    case kCmdBind:
      HandleBind(c, p);
      return;
    case kCmdKeepAlive:
      LogPacket("rx", c, p.header.data(), JsonLine().Str("name", "keepalive"));
      // Keep-alives are answered only when configured, and only on control connections, even if no
      // login has succeeded there.
      if (config_.ack_keepalive && c.role == Role::kControl) {
        auto ack = BuildAck();
        Queue(c, ack.data(), ack.size());
        LogPacket("tx", c, ack.data(), JsonLine().Str("name", "ack"));
        Flush(c);
      }
      return;
    case kCmdPtz: {
      PtzRequest r = ParsePtzRequest(p);
      LogPacket("rx", c, p.header.data(),
                JsonLine()
                    .Str("name", r.stop ? "ptz_stop" : "ptz")
                    .Int("stop", r.stop)
                    .Int("channel", r.channel)
                    .Int("code", r.code)
                    .Int("p1", r.param1)
                    .Int("p2", r.param2)
                    .Int("p3", r.param3));
      // The request is logged before this test, so the log shows what a client sent too early as
      // well. No PTZ command gets a reply.
      if (c.role != Role::kControl || !c.login_id)
        Event(&c, "ignored", JsonLine().Str("reason", "not logged in").Int("cmd", p.command()));
      return;
    }
    default:
      LogPacket("rx", c, p.header.data(), JsonLine().Str("name", "unknown"));
      Event(&c, "ignored", JsonLine().Str("reason", "unknown command").Int("cmd", p.command()));
  }
}

// 0 is skipped because a login_id of 0 stands for "not logged in" throughout the server.
uint32_t Server::NewLoginId() {
  for (;;) {
    uint32_t id = uint32_t(rng_());
    if (id != 0 && !logins_.count(id)) return id;
  }
}

void Server::HandleLogin(Connection& c, const Packet& p) {
  // The credential bytes stay out of the log: the short form's header fields are blanked
  // and the long form's body is never written.
  auto header = p.header;
  // Only the copy is blanked: LogPacket writes the header in hex and byte 8 on its own, while
  // ParseLoginRequest below still reads the untouched packet.
  std::memset(&header[8], 0, 16);
  LogPacket("rx", c, header.data(),
            JsonLine().Str("name", "login").Str("form", p.body.empty() ? "short" : "long"));
  // A refused login leaves login_id at 0, so the client may try again on the same connection; only
  // a successful one blocks further attempts.
  if (c.role == Role::kMedia || (c.role == Role::kControl && c.login_id)) {
    Event(
        &c, "ignored",
        JsonLine().Str("reason", c.login_id ? "already logged in" : "login on a media connection"));
    return;
  }
  if (c.role == Role::kNew) {
    // The role is taken before the credentials are checked, so fault times run from the first
    // login packet even if it is refused.
    c.role = Role::kControl;
    c.role_ms = MonotonicMs();
  }
  LoginRequest req;
  std::string parse_error;
  const bool parsed = ParseLoginRequest(p, &req, &parse_error);
  bool accepted = false, known_user = false;
  // Every candidate is tried against every account without stopping at a match, since a long-form
  // login can be split in several ways and any one of them may be right.
  for (const auto& cand : req.candidates)
    for (const auto& account : config_.accounts) {
      if (!SameSecret(cand.user, account.user)) continue;
      known_user = true;
      if (SameSecret(cand.password, account.password)) accepted = true;
    }
  for (auto& cand : req.candidates) {
    Wipe(&cand.user);
    Wipe(&cand.password);
  }
  if (config_.no_login_reply) {
    Event(&c, "login", JsonLine().Str("result", "unanswered"));
    return;
  }
  LoginReply reply;
  reply.channels = uint8_t(config_.channels);
  reply.type_code = uint8_t(config_.type_code);
  reply.family_name = config_.family_name;
  reply.byte1 = config_.reply_byte[1];
  reply.byte3 = config_.reply_byte[3];
  reply.byte11 = config_.reply_byte[11];
  reply.byte28 = config_.reply_byte[28];
  reply.byte31 = config_.reply_byte[31];
  // A configured refusal wins even over correct credentials, and no login is created for it.
  if (config_.refuse_reason >= 0) {
    accepted = false;
    reply.reason = uint8_t(config_.refuse_reason);
  } else {
    // Tells a wrong password (0) from a name no account has (1).
    reply.reason = known_user ? 0 : 1;
  }
  reply.accepted = accepted;
  if (accepted) {
    reply.login_id = NewLoginId();
    Login login;
    login.id = reply.login_id;
    login.control = c.id;
    // Sized by the configured channel count; SetChannel indexes these without a check, so its
    // callers test the channel number first.
    login.open.assign(size_t(config_.channels), 0);
    login.stream_type.assign(size_t(config_.channels), 0);
    logins_[login.id] = std::move(login);
    c.login_id = reply.login_id;
  }
  auto bytes = BuildLoginReply(reply);
  Queue(c, bytes.data(), bytes.size());
  LogPacket("tx", c, bytes.data(),
            JsonLine()
                .Str("name", "login_reply")
                .Str("result", accepted ? "accepted" : "refused")
                .Int("reason", accepted ? -1 : reply.reason)
                .Int("login_id", reply.login_id));
  JsonLine ev;
  ev.Str("result", accepted ? "accepted" : "refused");
  if (!accepted) ev.Int("reason", reply.reason);
  if (!parsed) ev.Str("error", parse_error);
  Event(&c, "login", ev);
  Flush(c);
}

void Server::HandleChannelRequest(Connection& c, const Packet& p) {
  ChannelRequest req;
  std::string error;
  const bool parsed = ParseChannelRequest(p, &req, &error);
  JsonLine fields;
  fields.Str("name", "channel_request").Str("form", req.text_form ? "text" : "table");
  fields.Str("body", Hex(p.body.data(), p.body.size()));
  if (req.text_form) {
    fields.Str("text", req.text);
    if (parsed)
      fields.Int("channel", req.channel).Int("stream", req.stream).Int("operate", req.operate);
  }
  LogPacket("rx", c, p.header.data(), fields);
  if (c.role != Role::kControl || !c.login_id) {
    Event(&c, "ignored", JsonLine().Str("reason", "not logged in").Int("cmd", p.command()));
    return;
  }
  if (!parsed) {
    Event(&c, "ignored", JsonLine().Str("reason", error).Int("cmd", p.command()));
    return;
  }
  // The entry exists: it is stored together with c.login_id and erased only when this connection
  // closes. operator[] would otherwise create an empty login with no channels.
  Login& login = logins_[c.login_id];
  if (req.text_form) {
    if (req.channel < 0 || req.channel >= config_.channels) {
      Event(&c, "ignored", JsonLine().Str("reason", "no such channel").Int("channel", req.channel));
      return;
    }
    SetChannel(login, req.channel, req.operate != 0, req.stream);
    return;
  }
  // The table states the wanted state of 16 channels at once, so a channel left at 0 is closed,
  // unlike in the text form, which touches a single one. With 4 channels, a request for index 5 is
  // logged and skipped, while zeros from index 4 on pass silently.
  for (int i = 0; i < 16; ++i) {
    const bool want = req.want[size_t(i)] != 0;
    if (i >= config_.channels) {
      if (want) Event(&c, "ignored", JsonLine().Str("reason", "no such channel").Int("channel", i));
      continue;
    }
    SetChannel(login, i, want, req.stream_type[size_t(i)]);
  }
}

// HandleBind detaches an older connection before binding a new one, so at most one matches.
Server::Connection* Server::MediaOf(uint32_t login_id, int channel) {
  for (auto& [id, m] : conns_)
    if (!m->closing && m->role == Role::kMedia && m->login_id == login_id && m->channel == channel)
      return m.get();
  return nullptr;
}

// Records the wish even when no media connection is bound yet; HandleBind reads it later and
// starts the stream then.
void Server::SetChannel(Login& login, int channel, bool open, int stream_type) {
  const size_t ch = size_t(channel);
  if (bool(login.open[ch]) == open) {
    // An open channel asked for another stream type: it goes on with that one.
    if (!open || stream_type == 0 || login.stream_type[ch] == uint8_t(stream_type)) return;
    login.stream_type[ch] = uint8_t(stream_type);
    if (Connection* media = MediaOf(login.id, channel)) {
      // StartFeed does nothing while a feed exists, so the old one has to be stopped first for the
      // new stream type to take effect.
      StopFeed(*media, "stream type changed");
      StartFeed(*media);
    }
    return;
  }
  login.open[ch] = open;
  login.stream_type[ch] = uint8_t(stream_type);
  auto it = conns_.find(login.control);
  Event(it == conns_.end() ? nullptr : it->second.get(), open ? "channel_open" : "channel_close",
        JsonLine().Int("channel", channel).Int("stream", stream_type).Int("login_id", login.id));
  if (Connection* media = MediaOf(login.id, channel)) {
    if (open)
      StartFeed(*media);
    else
      StopFeed(*media, "channel closed");
  }
}

void Server::HandleBind(Connection& c, const Packet& p) {
  BindRequest req;
  std::string error;
  const bool parsed = ParseBindRequest(p, &req, &error);
  LogPacket(
      "rx", c, p.header.data(),
      JsonLine().Str("name", "bind").Int("login_id", req.login_id).Int("channel", req.channel));
  if (c.role == Role::kControl) {
    Event(&c, "ignored", JsonLine().Str("reason", "binding on a control connection"));
    return;
  }
  if (c.role == Role::kNew) {
    c.role = Role::kMedia;
    c.role_ms = MonotonicMs();
  }
  if (!parsed) {
    Event(&c, "ignored", JsonLine().Str("reason", error));
    return;
  }
  auto login = logins_.find(req.login_id);
  if (login == logins_.end()) {
    Event(&c, "ignored",
          JsonLine().Str("reason", "unknown login id").Int("login_id", req.login_id));
    return;
  }
  if (req.channel >= config_.channels) {
    Event(&c, "ignored", JsonLine().Str("reason", "no such channel").Int("channel", req.channel));
    return;
  }
  // Binding again to the same login and channel keeps the running stream and only sends another
  // reply.
  if (c.login_id != req.login_id || c.channel != req.channel) StopFeed(c, "rebound");
  if (Connection* previous = MediaOf(req.login_id, req.channel); previous && previous != &c) {
    StopFeed(*previous, "replaced by a newer binding");
    // The older connection stays open but loses its login and channel, so MediaOf finds the new
    // one and the end of the login no longer closes the old one.
    previous->login_id = 0;
    previous->channel = -1;
  }
  if (config_.no_bind_reply) {
    // Taken in, never answered: the connection stays open and quiet.
    Event(&c, "ignored", JsonLine().Str("reason", "bindings are not answered"));
    return;
  }
  c.login_id = req.login_id;
  c.channel = req.channel;
  auto reply = BuildBindReply(req.login_id, req.channel);
  Queue(c, reply.data(), reply.size());
  LogPacket("tx", c, reply.data(), JsonLine().Str("name", "bind_reply"));
  Event(&c, "bind", JsonLine().Int("login_id", req.login_id).Int("channel", req.channel));
  // StartFeed only creates the feed and Pump queues its data later, so the reply always precedes
  // the first media packet.
  if (login->second.open[size_t(req.channel)]) StartFeed(c);
  Flush(c);
}

void Server::StartFeed(Connection& m) {
  if (m.feed) return;
  // Type 0 is used when the connection has no login, as with raw players.
  int stream_type = 0;
  if (const auto login = logins_.find(m.login_id);
      login != logins_.end() && m.channel >= 0 && size_t(m.channel) < login->second.stream_type.size())
    stream_type = login->second.stream_type[size_t(m.channel)];
  const ChannelContent* content = content_.Get(m.channel, stream_type);
  if (!content) return;
  m.feed = std::make_unique<ChannelFeed>(content, MonotonicMs(), config_.join_live);
  m.marks.clear();
  m.overflow = false;
  m.chunk_pending.clear();
  if (config_.chunk_max)
    m.chunk_next =
        std::uniform_int_distribution<size_t>(config_.chunk_min, config_.chunk_max)(rng_);
  const ChannelSettings& s = content->settings;
  JsonLine f;
  f.Int("channel", m.channel).Int("login_id", m.login_id).Int("stream", stream_type);
  if (s.source.empty())
    f.Str("codec", CodecName(s.codec))
        .Str("format", m.role == Role::kRaw                 ? "raw"
                       : s.format == StreamFormat::kZkav ? "zkav"
                                                         : "startcode")
        .Str("audio", AudioName(s.audio))
        .Int("width", s.width)
        .Int("height", s.height)
        .Int("fps", s.fps);
  else
    f.Str("source", s.source).Int("rate", s.source_rate);
  Event(&m, "stream_start", f);
}

void Server::StopFeed(Connection& m, const char* why) {
  if (!m.feed) return;
  m.feed.reset();
  m.chunk_pending.clear();
  Event(&m, "stream_stop", JsonLine().Int("channel", m.channel).Str("reason", why));
}

// Needs a feed, which Run checks. Produces the units that are due and queues them, even during a
// stall, when Flush holds the bytes back.
void Server::Pump(Connection& c, int64_t now) {
  if (c.overflow) {
    if (c.out.size() - c.out_pos > kLowWater) return;
    c.overflow = false;
    c.feed->Restart(now);
    Event(&c, "resume", JsonLine().Int("channel", c.channel));
  }
  // At most 256 units a call, so that a long backlog does not keep the other connections waiting.
  for (int guard = 0; guard < 256 && c.feed && c.feed->next_due() <= now; ++guard) {
    // More than a second late, the feed is restarted at the present instead of having the missed
    // units queued.
    if (now - c.feed->next_due() > 1000) {
      c.feed->Restart(now);
      Event(&c, "behind", JsonLine().Int("channel", c.channel));
    }
    // One buffer shared by all connections. The bytes are copied into the connection's own queue
    // before the next unit is produced.
    scratch_.clear();
    const bool raw = c.role == Role::kRaw;
    Unit unit = c.feed->Produce(&scratch_, raw);
    if (raw)
      Queue(c, scratch_.data(), scratch_.size());
    else
      QueueMedia(c, scratch_.data(), scratch_.size(), unit.video && unit.key);
    // Send times by sequence number, for measuring a player's latency.
    if ((unit.video || (unit.mark && !raw)) && log_.enabled())
      c.marks.push_back({c.out_base + c.out.size() + c.chunk_pending.size(), unit.seq, unit.key,
                         unit.video, unit.mark, unit.due_ms});
    if (c.out.size() - c.out_pos > kHighWater) {
      // Stops production until the queue has drained; what is already queued still goes out whole,
      // so the packet framing holds.
      c.overflow = true;
      Event(&c, "overflow",
            JsonLine().Int("channel", c.channel).Int("queued", int64_t(c.out.size() - c.out_pos)));
      break;
    }
  }
  Flush(c);
}

void Server::QueueMedia(Connection& c, const uint8_t* data, size_t size, bool key) {
  auto emit = [&](const uint8_t* body, size_t n, bool first_of_key) {
    auto header = BuildMediaHeader(c.channel, uint32_t(n));
    Queue(c, header.data(), header.size());
    // Kept as an index, because queueing the body may move the buffer. Garbage is written into
    // this queued copy after the header, so packets can still be cut correctly.
    const size_t at = c.out.size();
    Queue(c, body, n);
    int64_t garbled = 0;
    const double rate = config_.garbage_rate;
    if (rate > 0) {
      uint8_t* b = c.out.data() + at;
      // A rate of 1 or more is handled apart because geometric_distribution needs a probability
      // below 1.
      if (rate >= 1) {
        for (size_t i = 0; i < n; ++i) b[i] = uint8_t(rng_());
        garbled = int64_t(n);
      } else {
        std::geometric_distribution<size_t> gap(rate);
        // Draws the distance to the next hit instead of a number per byte: at rate 0.01 the gap
        // averages 99 bytes, so about one byte in 100 is overwritten. The count is of bytes
        // overwritten; a random value may equal the old one.
        for (size_t i = gap(rng_); i < n; i += 1 + gap(rng_)) {
          b[i] = uint8_t(rng_());
          ++garbled;
        }
      }
    }
    JsonLine f;
    f.Str("name", "media").Int("channel", c.channel);
    if (first_of_key) f.Bool("key", true);
    if (garbled) f.Int("garbled", garbled);
    LogPacket("tx", c, header.data(), f);
  };
  if (!config_.chunk_max) {
    // Splits at the protocol's body limit: 80000 bytes go out as 34816, 34816 and 10368, with only
    // the first marked as key in the log.
    for (size_t off = 0; off < size; off += kMaxBody)
      emit(data + off, std::min<size_t>(kMaxBody, size - off), key && off == 0);
    return;
  }
  c.chunk_pending.insert(c.chunk_pending.end(), data, data + size);
  size_t off = 0;
  std::uniform_int_distribution<size_t> pick(config_.chunk_min, config_.chunk_max);
  // Pieces ignore unit boundaries. With 2500 bytes pending and sizes drawn as 1000, 800 and 900,
  // two pieces go out and 700 bytes wait for the next unit, as does the size 900 already drawn.
  while (c.chunk_pending.size() - off >= c.chunk_next) {
    emit(c.chunk_pending.data() + off, c.chunk_next, false);
    off += c.chunk_next;
    c.chunk_next = pick(rng_);
  }
  c.chunk_pending.erase(c.chunk_pending.begin(), c.chunk_pending.begin() + std::ptrdiff_t(off));
}

}  // namespace devsim
