/*
 * Runs one TCP connection between application threads, which connect, send and wait, and the poll
 * thread, which services the socket. Service lets the transport pass received bytes to OnReceive
 * and on to framing_, whose handlers copy the login reply, set bits in replies_ and signal
 * reply_event_ for WaitFor. Each sent packet stays in sent_ until OnSendResult reports it written.
 * A loss enters through OnDisconnect, which ends waits and tells the owner; the client object
 * stays until Disconnect, so Connect refuses before that.
 */
#include "netclient/DeviceConnection.h"

#include <cstring>

#include "netclient/PollWake.h"
#include "platform/Resolve.h"

CDeviceConnection::SentPacket& CDeviceConnection::SentPacket::operator=(SentPacket&& other) {
  if (this != &other) {
    // The old buffer is wiped here because the assignment below frees it without running
    // ~SentPacket.
    if (data) explicit_bzero(data.get(), static_cast<size_t>(length));
    data = std::move(other.data);
    length = other.length;
  }
  return *this;
}

CDeviceConnection::SentPacket::~SentPacket() {
  // A moved-from packet has null data but keeps its length, so the pointer decides. explicit_bzero
  // is used because a plain memset just before a free may be optimised away.
  if (data) explicit_bzero(data.get(), static_cast<size_t>(length));
}

CDeviceConnection::CDeviceConnection() : framing_(this) { TPSocketStartup(); }

CDeviceConnection::~CDeviceConnection() {
  Disconnect();
  TPSocketCleanup();
}

int32_t CDeviceConnection::Connect(const char* address, int32_t port, int32_t timeout_s,
                                   std::string* dotted) {
  if (client_) return -1;
  if (!address) return -1;
  auto* lock = new CThreadMutex;
  auto client = std::make_unique<TPTCPClient>(0, this, lock);
  client->SetTimeout(timeout_s, 0);
  client->SetRecvBufferSize(32768);
  client->SetNoDelay(no_delay_);
  std::string ip;
  // Resolved before any member changes, so a name that fails leaves the object ready for another
  // try.
  if (!platform::ResolveIPv4(address, &ip)) return -1;
  lost_.store(false);
  loss_unreported_.store(false);
  loss_reason_.store(kLossClosed);
  // A kClosed left from the previous connection would make the next WaitFor give up at once.
  replies_.fetch_and(~kClosed);
  {
    std::lock_guard<std::mutex> guard(client_mutex_);
    client_ = std::move(client);
    transport_lock_ = lock;
  }
  if (client_->Connect(ip.c_str(), port) < 0) {
    // Clears client_ again; otherwise a retry, as Login makes, would be refused at the top.
    Disconnect();
    return -1;
  }
  client_->SetTimeout(0, 0);
  if (dotted) *dotted = ip;
  connected_.store(true, std::memory_order_release);
  // Comes last, because the poll thread may use client_ from here on.
  SetPolled(true);
  return 1;
}

void CDeviceConnection::Disconnect(uint32_t flush_ms) {
  connected_.store(false);
  // A login or binding waiting on another thread gives up now.
  replies_.fetch_or(kClosed);
  reply_event_.Set();
  // What was queued last (the stop of a pan/tilt/zoom step) still goes out, briefly.
  watch_silence_.store(false);
  {
    std::lock_guard<std::mutex> guard(client_mutex_);
    if (client_ && flush_ms > 0) client_->Flush(flush_ms);
    client_.reset();
    transport_lock_ = nullptr;
  }
  // Half a packet from the old stream must not be joined to the first bytes of the next one.
  framing_.Reset();
  {
    std::lock_guard<std::mutex> guard(send_lock_);
    // Done only after the client is gone, since its queue refers to these buffers. Clearing the
    // map also wipes packets that were never written.
    sent_.clear();
  }
  // The poll thread may be waiting on the closed socket, which keeps it open until then.
  CPollWake::Instance().Wake();
}

void CDeviceConnection::SetLossNotice(LossFn fn, int32_t tag) {
  // The tag goes in before the function, so a loss that sees the function also sees its tag.
  loss_tag_.store(tag);
  on_loss_.store(fn);
}

void CDeviceConnection::WatchSilence(bool on) {
  // Set before the watch goes on, or an old receive time could count as silence at once.
  last_receive_.store(platform::TickCount());
  watch_silence_.store(on);
  if (on) CPollWake::Instance().Wake();  // the poll thread's wait must end in time
}

uint32_t CDeviceConnection::NextSilenceIn(uint32_t now) const {
  if (!watch_silence_.load() || lost_.load()) return kNever;
  // Unsigned subtraction survives the tick counter's wrap: last 0xFFFFFF00 and now 0x100 give 512,
  // leaving 9488 ms.
  uint32_t since = now - last_receive_.load();
  return since >= kSilenceMs ? 0 : kSilenceMs - since;
}

void CDeviceConnection::SetPolled(bool on) {
  polled_.store(on, std::memory_order_release);
  if (on) CPollWake::Instance().Wake();
}

void CDeviceConnection::SetNotifications(DisconnectFn on_disconnect, DataFn on_data,
                                         uintptr_t context) {
  // Stored before the callbacks, so neither can run with the context of an earlier setting.
  context_.store(context);
  on_disconnect_.store(on_disconnect);
  on_data_.store(on_data);
  CPollWake::Instance().Wake();  // a loss heard before this is reported on the next pass
}

int32_t CDeviceConnection::SendPacket(Packet packet) {
  if (!packet) return -1;
  SentPacket held(std::move(packet));  // wiped however it ends: sent, refused or unsent
  std::lock_guard<std::mutex> client_guard(client_mutex_);
  if (!client_) return -1;
  // Held across Send so that the transport cannot report the row before it is recorded;
  // the poll thread takes the same two locks in the same order.
  transport_lock_->Lock();
  int32_t sequence = client_->Send(0, held.data.get(), held.length);
  if (sequence >= 0) {
    std::lock_guard<std::mutex> guard(send_lock_);
    // The move passes on the pointer, not the bytes, so the address given to Send stays valid.
    sent_[sequence] = std::move(held);
  }
  transport_lock_->Unlock();
  if (sequence < 0) return -1;
  CPollWake::Instance().Wake();
  return 0;
}

bool CDeviceConnection::WaitFor(uint32_t kind, uint32_t timeout_ms) {
  uint32_t start = platform::TickCount();
  for (;;) {
    // Tested before kClosed, so a reply that arrived just ahead of the close still counts.
    if (replies_.load() & kind) return true;
    if (replies_.load() & kClosed) return false;
    uint32_t spent = platform::TickCount() - start;
    if (spent >= timeout_ms) return false;
    // Only the rest of the time is waited for: woken after 3000 of 10000 ms by another reply, it
    // waits 7000 more.
    if (!reply_event_.Wait(timeout_ms - spent)) return (replies_.load() & kind) != 0;
    if (replies_.load() & kind) return true;
    // Woken by another kind of reply: wait on for ours.
    reply_event_.Reset();
  }
}

int32_t CDeviceConnection::LoginRequest(const char* user, const char* password) {
  reply_event_.Reset();
  // Cleared before sending, as the answer may arrive before SendPacket returns. kClosed is left
  // alone so that a loss still ends the wait.
  replies_.fetch_and(~kGotLoginReply);
  if (SendPacket(BuildLoginRequest(user, password)) != 0) return -1;
  if (WaitFor(kGotLoginReply, kLoginWaitMs)) return 0;
  return (replies_.load() & kClosed) ? -3 : -2;
}

void CDeviceConnection::Bind(Packet packet, uint32_t wait_ms) {
  reply_event_.Reset();
  replies_.fetch_and(~kGotBindReply);
  if (SendPacket(std::move(packet)) != 0) return;
  if (wait_ms > 0) WaitFor(kGotBindReply, wait_ms);
}

int32_t CDeviceConnection::ChannelRequest(IPacketDevice& device, int32_t channel,
                                          int32_t stream_type, int32_t operate) {
  Packet packet = BuildChannelRequest(device, channel, stream_type, operate);
  if (!packet) return 1;  // a family that takes no channel requests
  return SendPacket(std::move(packet)) == 0 ? 1 : -1;
}

int32_t CDeviceConnection::PtzRequest(IPacketDevice& device, int32_t channel, int32_t command,
                                      int32_t p1, int32_t p2, int32_t p3) {
  SendPacket(BuildPtzControl(device, channel, command, p1, p2, p3));
  return 1;
}

int32_t CDeviceConnection::PtzStopRequest(int32_t channel, int32_t command) {
  SendPacket(BuildPtzStop(channel, command));
  return 1;
}

int32_t CDeviceConnection::Reply(uint8_t* out, int32_t size) {
  std::lock_guard<std::mutex> guard(reply_lock_);
  // The result is the stored length, which can exceed the number of bytes copied when size is
  // smaller.
  int32_t n = size < kReplyStoreSize ? size : kReplyStoreSize;
  std::memcpy(out, reply_, static_cast<size_t>(n));
  return reply_length_;
}

uint32_t CDeviceConnection::LoginId() {
  std::lock_guard<std::mutex> guard(reply_lock_);
  return ReadLE32(reply_ + 16);
}

void CDeviceConnection::ReportLateLoss() {
  if (!lost_.load()) return;
  DisconnectFn fn = on_disconnect_.load();
  // fn is tested first, so the mark survives while there is no callback to tell.
  if (fn && loss_unreported_.exchange(false)) fn(context_.load(), 0, -1);
}

bool CDeviceConnection::LinkInDoubt() {
  if (!link_in_doubt_.load()) return false;
  std::lock_guard<std::mutex> guard(client_mutex_);
  // Asked afresh, because an acknowledgement may have come since BeforePass set the mark.
  return client_ && client_->UnacknowledgedBytes() > 0;
}

size_t CDeviceConnection::HeldPackets() {
  std::lock_guard<std::mutex> guard(send_lock_);
  return sent_.size();
}

void CDeviceConnection::BeforePass() {
  if (loss_unreported_.load()) {
    if (DisconnectFn fn = on_disconnect_.load()) {
      // Cleared before the call, so a ReportLateLoss from inside the callback does not tell it
      // again.
      loss_unreported_.store(false);
      fn(context_.load(), 0, -1);
    }
  }
  // A lost connection is never written again, so keep-alives would only pile up.
  if (keep_alive_.load() && !lost_.load()) {
    uint32_t now = platform::TickCount();
    if (!keep_alive_sent_ || now - last_keep_alive_ > kKeepAliveMs) {
      // Measured before the next keep-alive is queued, whose own bytes would otherwise count as
      // unacknowledged.
      if (client_) link_in_doubt_.store(keep_alive_sent_ && client_->UnacknowledgedBytes() > 0);
      SendPacket(BuildKeepAlive());
      keep_alive_sent_ = true;
      last_keep_alive_ = now;
    }
  }
}

int32_t CDeviceConnection::KeepAliveTick() {
  if (!client_) return -1;
  BeforePass();
  return client_->Poll();
}

bool CDeviceConnection::PollFd(int* fd, short* events) {
  return client_ && client_->WantedEvents(fd, events);
}

int32_t CDeviceConnection::Service(short revents) {
  if (!client_) return -1;
  BeforePass();
  int32_t result = client_->Service(revents);
  // Checked after the pass, so bytes just received restart the count first. An unwatched or
  // already lost connection yields kNever and is not dropped here.
  if (NextSilenceIn(platform::TickCount()) == 0) {
    // Nothing for too long: a device that hangs, or a link that is gone.
    loss_reason_.store(kLossSilent);
    client_->Drop();
  }
  return result;
}

uint32_t CDeviceConnection::NextKeepAliveIn(uint32_t now) const {
  if (!keep_alive_.load() || lost_.load()) return kNever;
  if (!keep_alive_sent_) return 0;
  uint32_t since = now - last_keep_alive_;
  // The extra 1 matches the strict comparison in BeforePass: at 5000 ms this gives 1, at 5001 it
  // gives 0. Without it the poll thread would wake with nothing yet due.
  return since > kKeepAliveMs ? 0 : kKeepAliveMs + 1 - since;
}

int32_t CDeviceConnection::OnReceive(uint32_t, int, const uint8_t* bytes, int32_t count) {
  // Any bytes count as a sign of life, even part of a packet.
  last_receive_.store(platform::TickCount(), std::memory_order_relaxed);
  framing_.Feed(bytes, count);
  return 0;
}

int32_t CDeviceConnection::OnDisconnect(uint32_t, int) {
  framing_.Reset();
  lost_.store(true);
  watch_silence_.store(false);
  replies_.fetch_or(kClosed);
  reply_event_.Set();
  if (LossFn loss = on_loss_.load()) loss(context_.load(), loss_tag_.load(), loss_reason_.load());
  DisconnectFn fn = on_disconnect_.load();
  // A loss already told through on_loss_ is not kept for later; only with neither callback set is
  // it marked for BeforePass or ReportLateLoss.
  if (fn)
    fn(context_.load(), 0, -1);
  else if (!on_loss_.load())
    loss_unreported_.store(true);
  return 0;
}

int32_t CDeviceConnection::OnSendResult(uint32_t, uintptr_t, uint32_t sequence, int32_t partial) {
  // A row only partly written still needs its buffer.
  if (partial != 0) return 0;
  std::lock_guard<std::mutex> guard(send_lock_);
  int32_t k = static_cast<int32_t>(sequence);
  auto found = sent_.find(k);
  if (found == sent_.end()) return 0;
  // Rows are written in order, so anything shortly before this one is done as well.
  auto it = sent_.lower_bound(k - 1000);
  while (it != found) it = sent_.erase(it);
  sent_.erase(found);
  return 0;
}

void CDeviceConnection::OnLoginReply(const uint8_t* bytes, int32_t count) {
  {
    std::lock_guard<std::mutex> guard(reply_lock_);
    int32_t n = count < kReplyStoreSize ? count : kReplyStoreSize;
    // Login reads fixed offsets, so a short reply must leave zeros there, not bytes of an earlier
    // one.
    std::memset(reply_, 0, sizeof reply_);
    std::memcpy(reply_, bytes, static_cast<size_t>(n));
    reply_length_ = n;
  }
  // Set once the store is complete, so a waiter that sees the bit can read the whole reply.
  replies_.fetch_or(kGotLoginReply);
  reply_event_.Set();
}

void CDeviceConnection::OnMediaData(const uint8_t* bytes, int32_t count, uint8_t channel,
                                    int32_t) {
  DataFn fn = on_data_.load();
  // Without a handler, as on the control connection, media is dropped.
  if (fn) fn(bytes, count, channel, context_.load());
}

void CDeviceConnection::OnBindReply(const uint8_t*, int32_t) {
  replies_.fetch_or(kGotBindReply);
  reply_event_.Set();
}

// Nothing to do: OnReceive has already noted the time of arrival.
void CDeviceConnection::OnAliveReply(const uint8_t*, int32_t) {}
