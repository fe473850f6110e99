/*
 * Runs one login's connections: a control connection, one media connection per channel slot, and
 * the stream objects that receive what the media connections deliver. An open goes from Open to
 * OpenRealPlay, which connects or reuses the slot's media connection, lists the stream in live_
 * and then asks the device to send. Incoming bytes go the other way, through OnMedia and
 * GetChannel to the stream's OnData. StoreRecord must run after the login and before any stream
 * opens, since it sizes live_ and starts the reference count. Replaced connections wait in
 * retired_ until no poll pass can be using them.
 */
#include "netclient/Device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Thread.h"

namespace {

// Cuts text to fit and terminates it: with a 20-byte field, 25 characters become 19 and a zero. A
// null text leaves the field as it was.
void CopyText(char* field, size_t size, const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(field, text, n);
  field[n] = 0;
}

// Filled by position, so the entries must stay in the order of DeviceInterface's fields. Close
// alone accepts a null device, answering -1.
const DeviceInterface kDeviceInterface = {
    [](CDevice* d) { return d->Reserved1(); },
    [](CDevice* d) { return d->Reserved2(); },
    [](CDevice* d) { return d->Reserved3(); },
    [](CDevice* d) { return d->Address(); },
    [](CDevice* d) { return d->Port(); },
    [](CDevice* d) { return d->TypeIndex(); },
    [](CDevice* d) { return d ? d->Close() : -1; },
    [](CDevice* d) { return d->ChannelCount(); },
    [](CDevice* d) { return d->Record().FamilyAttributeA(); },
    [](CDevice* d) { return d->Record().FamilyAttributeB(); },
    [](CDevice* d, int32_t kind, int32_t index) { return d->GetChannel(kind, index); },
    [](CDevice* d, int32_t kind, const OpenParams* p) { return d->Open(kind, p); },
    [](CDevice* d, int32_t kind, const OpenParams* p) {
      return d->Open(kind, p) != nullptr ? 1 : 0;
    },
    [](CDevice* d, int32_t code, void* out) { return d->GetProperty(code, out); },
    [](CDevice* d, int32_t code, const void* in) { return d->SetProperty(code, in); },
    [](CDevice* d) { return d->AddRef(); },
    [](CDevice* d) { return d->Release(); },
};

// Also filled by position, in the order of ChannelInterface's fields.
const ChannelInterface kChannelInterface = {
    [](CChannel* c) { return c->Device(); },
    [](CChannel* c) {
      // The result is kept first because Release may delete the object. The caller's handle is
      // spent afterwards, whatever Close returned.
      int32_t result = c->Close();
      c->Release();
      return result;
    },
    [](CChannel* c) { return c->Reserved1(); },
    [](CChannel* c) { return c->Reserved2(); },
    [](CChannel* c) { return c->Reserved3(); },
};

}  // namespace

// ---- channel objects

CChannel::CChannel(CDevice* device, int32_t kind)
    : itf(&kChannelInterface), device_(device), kind_(kind) {}

CChannel::~CChannel() { itf = nullptr; }

// Adds first and looks after: a count of 1 becomes 2 and is returned, while 0 becomes 1, is taken
// back to 0 and refused. A device is therefore refused until StoreRecord sets its count to 1.
int32_t AddRefLive(std::atomic<int32_t>& count) {
  int32_t now = count.fetch_add(1) + 1;
  if (now <= 1) {
    count.fetch_sub(1);
    return 0;
  }
  return now;
}

// From 2 it returns 1 and the object stays; from 1 it returns 0 with *destroy set. The result
// never goes below 0.
int32_t ReleaseCount(std::atomic<int32_t>& count, bool* destroy) {
  int32_t now = count.fetch_sub(1) - 1;
  *destroy = now <= 0;
  return now > 0 ? now : 0;
}

int32_t CChannel::AddRef() { return AddRefLive(refs_); }

// The count is returned from a local, as the object may be gone by then.
int32_t CChannel::Release() {
  bool destroy = false;
  int32_t now = ReleaseCount(refs_, &destroy);
  if (destroy) delete this;
  return now;
}

// Starts with the one reference its opener owns. The entry in live_ is a plain pointer and adds
// none.
CRealPlayChannel::CRealPlayChannel(CDevice* device, const OpenParams& p)
    : CChannel(device, kKindRealPlay),
      data_function_(p.data_function),
      data_user_(p.data_user),
      channel_(p.channel),
      stream_type_(p.form) {}

// Stops the stream once: the first call returns 1, later ones return 0 and send nothing. The media
// connection stays in its slot for the next open of the channel.
int32_t CRealPlayChannel::Close() {
  {
    // Held just for the state change, so that channel_lock is free again before RemoveChannel
    // takes table_lock_ and the stop request goes out.
    CSectionLock::Guard guard(channel_lock);
    data_function_ = nullptr;
    if (!active_) return 0;
    active_ = false;
  }
  device_->RemoveChannel(this);
  // With no stream running, silence on this connection is expected and must not count as a loss.
  if (CDeviceConnection* media = device_->Media(channel_)) media->WatchSilence(false);
  if (CDeviceConnection* control = device_->Control())
    control->ChannelRequest(*device_, channel_, stream_type_, 0);
  return 1;
}

void CRealPlayChannel::OnData(const uint8_t* bytes, int32_t count) {
  // Close clears the function under the same lock, so no delivery outlives it.
  CSectionLock::Guard guard(channel_lock);
  // The callback may close and release this object: OnMedia holds its own reference until the
  // delivery returns.
  if (data_function_) data_function_(this, bytes, count, 0, data_user_);
}

void CRealPlayChannel::OnLost(int32_t reason) {
  CSectionLock::Guard guard(channel_lock);
  // Nothing is told after a close, and a second loss of the same stream object is swallowed.
  if (lost_ || !data_function_) return;
  lost_ = true;
  data_function_(this, nullptr, reason, 0, data_user_);
}

CPtzChannel::CPtzChannel(CDevice* device, const OpenParams& p)
    : CChannel(device, kKindPtz), params_(p) {}

// RemoveChannel ignores this kind, because these objects are never listed in live_.
int32_t CPtzChannel::Close() {
  device_->RemoveChannel(this);
  return 1;
}

// ---- device

CDevice::CDevice(CDeviceConnection* control, const char* address, int32_t port,
                 const char* user, const char* password)
    : itf(&kDeviceInterface), port_(port), control_(control) {
  record_.Set32(4, -1);
  CopyText(address_, sizeof address_, address);
  // Both are needed; with either one null, both fields stay empty.
  if (user && password) {
    CopyText(user_, sizeof user_, user);
    CopyText(password_, sizeof password_, password);
  }
}

// Deletes the listed streams whatever their reference counts, so no stream handle of this device
// may be used afterwards. The password is wiped with explicit_bzero, which the compiler may not
// drop as a dead write.
CDevice::~CDevice() {
  itf = nullptr;
  delete control_;
  control_ = nullptr;
  if (initialised_.load()) {
    CSectionLock::Guard guard(table_lock_);
    for (CRealPlayChannel*& c : live_) {
      delete c;
      c = nullptr;
    }
    live_.clear();
  }
  // Slots are filled only after the login completed, but free whatever is there.
  for (auto& slot : media_) delete slot.exchange(nullptr);
  DeleteRetired();
  explicit_bzero(password_, sizeof password_);
}

// Completes the login. The initialised_ flag is stored last, with release order, so a thread that
// reads it with acquire also sees the record and the sized table. A negative channel count gives
// an empty table.
void CDevice::StoreRecord(const DeviceInfoRecord& record) {
  record_ = record;
  {
    CSectionLock::Guard guard(table_lock_);
    live_.assign(static_cast<size_t>(record.ChannelCount() > 0 ? record.ChannelCount() : 0),
                 nullptr);
  }
  refs_.store(1);
  initialised_.store(true, std::memory_order_release);
}

int32_t CDevice::AddRef() { return AddRefLive(refs_); }

int32_t CDevice::Release() {
  bool destroy = false;
  int32_t now = ReleaseCount(refs_, &destroy);
  if (destroy) delete this;
  return now;
}

// Returns the stream with a reference added, which the caller must release. The reference is taken
// under table_lock_, so the object cannot be unlisted and deleted between the lookup and the
// AddRef.
CChannel* CDevice::GetChannel(int32_t kind, int32_t index) {
  if (kind != kKindRealPlay) return nullptr;
  CSectionLock::Guard guard(table_lock_);
  if (index < 0 || static_cast<size_t>(index) >= live_.size() || !live_[index]) return nullptr;
  CChannel* c = live_[index];
  return c->AddRef() > 0 ? c : nullptr;
}

// Leaves *stream_type untouched when the channel has no open stream.
bool CDevice::OpenStream(int32_t channel, int32_t* stream_type) {
  CChannel* c = GetChannel(kKindRealPlay, channel);
  if (!c) return false;
  *stream_type = static_cast<CRealPlayChannel*>(c)->StreamType();
  c->Release();
  return true;
}

// A snapshot: the stream may open or close right after. Other kinds are never reported open, so
// they can be opened repeatedly.
int32_t CDevice::IsOpen(int32_t kind, const OpenParams* p) {
  if (kind != kKindRealPlay || !p) return 0;
  CChannel* c = GetChannel(kKindRealPlay, p->channel);
  if (!c) return 0;
  c->Release();
  return 1;
}

void CDevice::RemoveChannel(CChannel* channel) {
  if (channel->Kind() != kKindRealPlay) return;
  int32_t n = static_cast<CRealPlayChannel*>(channel)->Channel();
  CSectionLock::Guard guard(table_lock_);
  // The pointer is compared so that removing an old object cannot unlist a newer stream on the
  // same channel.
  if (n >= 0 && static_cast<size_t>(n) < live_.size() && live_[n] == channel) live_[n] = nullptr;
}

// Bounds the loops over media_: a record with -1 channels gives 0, 16 gives 16, and anything above
// kMediaSlots gives kMediaSlots.
int32_t CDevice::MediaSlotsInUse() const {
  int32_t n = record_.ChannelCount();
  if (n < 0) return 0;
  return n < kMediaSlots ? n : kMediaSlots;
}

int32_t CDevice::Close() {
  // A logged-in device may be in the poll thread's pass, which holds its service lock; one
  // still logging in is only serviced under the device list lock, which its closer holds.
  if (initialised_.load(std::memory_order_acquire)) {
    CSectionLock::Guard guard(service_lock_);
    return CloseConnections();
  }
  return CloseConnections();
}

// Handlers are cleared before each disconnect, so closing is not passed on to them. The connection
// objects stay in place until the destructor, since other code may still hold their pointers.
int32_t CDevice::CloseConnections() {
  if (control_) {
    control_->SetNotifications(nullptr, nullptr, 0);
    control_->Disconnect();
  }
  if (initialised_.load()) {
    for (int32_t i = 0; i < MediaSlotsInUse(); ++i) {
      if (CDeviceConnection* m = media_[i].load()) {
        m->SetNotifications(nullptr, nullptr, 0);
        m->Disconnect();
        m->SetPolled(false);
      }
    }
  }
  // For a logged-in device, Close holds service_lock_ here, so no poll pass is using a retired
  // connection.
  DeleteRetired();
  return 0;
}

// The caller must already have taken the connection out of its slot. Otherwise a later pass could
// pick it up after its deletion.
void CDevice::Retire(CDeviceConnection* connection) {
  connection->SetPolled(false);
  std::lock_guard<std::mutex> guard(retired_lock_);
  retired_.push_back(connection);
}

void CDevice::DeleteRetired() {
  std::vector<CDeviceConnection*> done;
  {
    std::lock_guard<std::mutex> guard(retired_lock_);
    // Swapped out so that the disconnects and deletes run without retired_lock_, and Retire need
    // not wait for them.
    done.swap(retired_);
  }
  for (CDeviceConnection* c : done) {
    c->SetNotifications(nullptr, nullptr, 0);
    c->SetLossNotice(nullptr, 0);
    c->Disconnect(0);  // it is lost: nothing more would go out
    delete c;
  }
}

CChannel* CDevice::Open(int32_t kind, const OpenParams* p) {
  // A second open of a running stream gets null, not the existing object; GetChannel gives that
  // one.
  if (!p || IsOpen(kind, p)) return nullptr;
  if (kind == kKindRealPlay) return OpenRealPlay(*p);
  if (kind == kKindPtz) return OpenPtz(*p);
  return nullptr;
}

CChannel* CDevice::OpenRealPlay(const OpenParams& p) {
  const int32_t c = p.channel;
  // The media slots end at 64 whatever channel count the device claims.
  if (c < 0 || c >= ChannelCount() || c >= kMediaSlots) return nullptr;
  // Without the control connection the channel request cannot go out.
  if (!control_ || !control_->Connected() || control_->Lost()) return nullptr;
  // A link that has stopped acknowledging: fail now rather than wait for a connect that
  // cannot succeed (the caller logs in again, off its own thread).
  if (control_->LinkInDoubt()) return nullptr;
  {
    // One lock serves all channels, so an open on another channel also waits while this one
    // connects and binds.
    std::lock_guard<std::mutex> guard(media_open_lock_);
    CDeviceConnection* media = media_[c].load();
    if (!media || !media->Connected() || media->Lost()) {
      // Never connected, or lost since: a new connection, bound again. The old one may
      // still be in the poll thread's hands, so it is only put aside.
      auto* fresh = new (std::nothrow) CDeviceConnection;
      if (!fresh) return nullptr;
      if (fresh->Connect(address_, port_, kMediaConnectTimeoutS) <= 0) {
        // Not yet in a slot, so no other thread knows it and it can be deleted directly.
        delete fresh;
        return nullptr;
      }
      // Handlers are set before the slot shows the connection to other threads, so nothing that
      // arrives finds them missing.
      fresh->SetNotifications(nullptr, &CDevice::OnMedia, reinterpret_cast<uintptr_t>(this));
      fresh->SetLossNotice(&CDevice::OnMediaLost, c);
      if (CDeviceConnection* old = media_[c].exchange(fresh)) Retire(old);
      fresh->Bind(BuildBinding(LoginId(), c), bind_wait_ms_);
      media = fresh;
    }
    if (media->Lost()) return nullptr;  // closed by the device during the binding
    media->WatchSilence(true);
  }

  // Listed before the request: the device starts sending at once, and what comes for a
  // channel without a stream object is dropped, the stream's first key frame with it.
  auto* object = new (std::nothrow) CRealPlayChannel(this, p);
  if (!object) return nullptr;
  {
    CSectionLock::Guard guard(table_lock_);
    // Checked again because two threads can both pass IsOpen for the same channel; the second to
    // get here finds the entry taken and returns null.
    if (static_cast<size_t>(c) >= live_.size() || live_[c]) {
      delete object;
      return nullptr;
    }
    live_[c] = object;
  }
  if (control_->ChannelRequest(*this, c, p.form, 1) != 1) {
    // Undoes the listing and drops the sole reference, which deletes the object.
    object->itf->CloseAndRelease(object);
    return nullptr;
  }
  return object;
}

// Blocks the calling thread for kPtzStepMs (200 ms) between the start and stop requests, so each
// open is one timed movement. The returned object just records the parameters and is not listed.
CChannel* CDevice::OpenPtz(const OpenParams& p) {
  control_->PtzRequest(*this, p.channel, p.command, p.param1, p.param2, p.param3);
  platform::Sleep(kPtzStepMs);
  control_->PtzStopRequest(p.channel, p.command);
  return new (std::nothrow) CPtzChannel(this, p);
}

void CDevice::OnMediaLost(uintptr_t context, int32_t channel, int32_t reason) {
  auto* device = reinterpret_cast<CDevice*>(context);
  if (!device) return;
  // The reference keeps the stream alive through the callback. If no stream is open on the
  // channel, there is nobody to tell.
  CChannel* c = device->GetChannel(kKindRealPlay, channel);
  if (!c) return;
  static_cast<CRealPlayChannel*>(c)->OnLost(reason);
  c->Release();
}

void CDevice::OnControlLost(uintptr_t context, int32_t, int32_t) {
  auto* device = reinterpret_cast<CDevice*>(context);
  if (!device) return;
  NetDisconnectCallback disconnect;
  uintptr_t disconnect_user;
  NetLoginLostCallback lost;
  uintptr_t lost_user;
  {
    // Copied under the lock and called outside it, so a callback may itself set or clear callbacks
    // without deadlock.
    std::lock_guard<std::mutex> guard(device->notice_lock_);
    disconnect = device->disconnect_;
    disconnect_user = device->disconnect_user_;
    lost = device->login_lost_;
    lost_user = device->login_lost_user_;
  }
  if (disconnect) disconnect(disconnect_user, 0, -1);
  if (lost) lost(reinterpret_cast<NetLoginHandle>(device), lost_user);
}

// A loss being reported at this moment may still call the previous callback, which it has already
// copied.
void CDevice::SetDisconnectCallback(NetDisconnectCallback callback, uintptr_t user) {
  std::lock_guard<std::mutex> guard(notice_lock_);
  disconnect_ = callback;
  disconnect_user_ = user;
}

void CDevice::SetLoginLostCallback(NetLoginLostCallback callback, uintptr_t user) {
  {
    std::lock_guard<std::mutex> guard(notice_lock_);
    login_lost_ = callback;
    login_lost_user_ = user;
  }
  // Stored before the look: a loss either sees the callback or is seen here (or both).
  if (callback && control_ && control_->Lost()) callback(reinterpret_cast<NetLoginHandle>(this), user);
}

// Waits for an open in progress, then empties the slot. Handlers are cleared here, before
// retiring, so nothing more reaches the stream from the old connection.
void CDevice::DropMedia(int32_t channel) {
  if (channel < 0 || channel >= kMediaSlots) return;
  std::lock_guard<std::mutex> guard(media_open_lock_);
  if (CDeviceConnection* old = media_[channel].exchange(nullptr)) {
    old->SetNotifications(nullptr, nullptr, 0);
    old->SetLossNotice(nullptr, 0);
    Retire(old);
  }
}

void CDevice::OnMedia(const uint8_t* bytes, int32_t count, uint8_t channel, uintptr_t context) {
  auto* device = reinterpret_cast<CDevice*>(context);
  if (!device) return;
  CChannel* c = device->GetChannel(kKindRealPlay, channel);
  if (!c) return;
  c->OnData(bytes, count);
  c->Release();
}

// The flag chooses the lock: service_lock_ keeps Close out of the pass once logged in. Before
// that, the caller must hold the device list lock.
void CDevice::CollectPoll(PollSet& set, uint32_t now, uint32_t* wait_ms, bool logged_in) {
  if (logged_in) {
    CSectionLock::Guard guard(service_lock_);
    CollectConnections(set, now, wait_ms);
  } else {
    CollectConnections(set, now, wait_ms);  // under the device list lock
  }
}

void CDevice::CollectConnections(PollSet& set, uint32_t now, uint32_t* wait_ms) {
  auto add = [&](CDeviceConnection* c) {
    int fd = -1;
    short events = 0;
    if (c->PollFd(&fd, &events)) set.Add(c, fd, events);
    // The wait is only ever shortened: with *wait_ms at 1000, a keep-alive due in 400 and a
    // silence limit in 700, it becomes 400. A connection without a descriptor to poll still
    // counts.
    uint32_t next = std::min(c->NextKeepAliveIn(now), c->NextSilenceIn(now));
    if (next < *wait_ms) *wait_ms = next;
  };
  if (control_) add(control_);
  // During the login the control connection is polled alone; the media slots wait for the stored
  // record.
  if (!initialised_.load(std::memory_order_acquire)) return;
  for (int32_t i = 0; i < MediaSlotsInUse(); ++i) {
    CDeviceConnection* m = media_[i].load();
    if (m && m->Polled()) add(m);
  }
}

void CDevice::ServicePoll(PollSet& set, bool logged_in) {
  if (!logged_in) {
    ServiceConnections(set);  // under the device list lock
    return;
  }
  CSectionLock::Guard guard(service_lock_);
  ServiceConnections(set);
}

void CDevice::ServiceConnections(PollSet& set) {
  if (control_) control_->Service(set.Take(control_));
  if (!initialised_.load(std::memory_order_acquire)) return;
  for (int32_t i = 0; i < MediaSlotsInUse(); ++i) {
    CDeviceConnection* m = media_[i].load();
    // Called for each polled connection, even one with no events to report.
    if (m && m->Polled()) m->Service(set.Take(m));
  }
  // Last in the pass, when no pointer loaded from a slot above is in use any more.
  DeleteRetired();
}

// The buffer's size is not passed: it must hold 4 bytes for the numbers, or the text with its
// terminator. Unknown codes return 0 and leave it unchanged.
int32_t CDevice::GetProperty(int32_t code, void* out) {
  if (!out) return -1;
  switch (code) {
    case kPropertyReplyHighBits:
      std::memcpy(out, &reply_high_bits_, 4);
      break;
    case kPropertyDeviceFlags:
      std::memcpy(out, &device_flags_, 4);
      break;
    case kPropertyFamilyText:
      std::memcpy(out, record_.FamilyText(), std::strlen(record_.FamilyText()) + 1);
      break;
    case kPropertyUserName:
      std::memcpy(out, user_, std::strlen(user_) + 1);
      break;
    default:
      break;
  }
  return 0;
}

int32_t CDevice::SetProperty(int32_t code, const void* in) {
  if (code < 1 || code > 25) return 0;
  // Reads the value low byte first, whatever the host's order: bytes 78 56 34 12 (hex) give
  // 0x12345678. A null input reads as 0, and the unsigned cast keeps the shift valid for a top
  // byte of 0x80 or more.
  auto read32 = [in]() {
    int32_t v = 0;
    if (in) {
      const auto* b = static_cast<const uint8_t*>(in);
      v = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
    return v;
  };
  switch (code) {
    case kPropertyReplyHighBits:
      reply_high_bits_ = read32();
      break;
    case kPropertyLoginId:
      login_id_ = read32();
      break;
    case kPropertyDeviceFlags:
      device_flags_ = read32();
      break;
    case kPropertyControlKeepAlive:
      if (control_ && control_->KeepAliveTick() == 1) platform::Sleep(1);
      break;
    case kPropertyMediaKeepAlive:
      if (initialised_.load(std::memory_order_acquire)) {
        for (int32_t i = 0; i < MediaSlotsInUse(); ++i) {
          CDeviceConnection* m = media_[i].load();
          if (m && m->Polled()) m->KeepAliveTick();
        }
      }
      break;
    default:
      break;
  }
  return 0;
}
