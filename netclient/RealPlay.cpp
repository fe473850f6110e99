#include "netclient/RealPlay.h"

#include <new>
#include <vector>

CRealPlayManager::~CRealPlayManager() { StopAll(); }

int32_t CRealPlayManager::Dispatch(CRealPlayChannel* object, const uint8_t* bytes, int32_t count,
                                   int32_t, uintptr_t user) {
  auto* record = reinterpret_cast<RealPlayRecord*>(user);
  if (!record) return -1;
  // No handle yet: the stream is still being opened, for this record.
  if (record->handle && record->handle != object) return 1;
  NetRealDataCallback callback;
  uintptr_t callback_user;
  NetStreamLostCallback lost;
  uintptr_t lost_user;
  std::vector<std::vector<uint8_t>> early;
  {
    std::lock_guard<std::mutex> guard(record->callback_lock);
    callback = record->callback;
    callback_user = record->user;
    lost = record->lost;
    lost_user = record->lost_user;
    if (bytes && record->holding) {
      if (callback) {
        early.swap(record->early);
        record->holding = false;
      } else if (record->early_bytes + static_cast<size_t>(count) > RealPlayRecord::kEarlyLimit) {
        record->early.clear();
        record->holding = false;
      } else {
        record->early.emplace_back(bytes, bytes + count);
        record->early_bytes += static_cast<size_t>(count);
        return 1;
      }
    }
  }
  if (!bytes) {  // the media connection is gone; count is the reason
    if (lost) lost(reinterpret_cast<NetRealPlayHandle>(object), count, lost_user);
    return 1;
  }
  if (!callback) return 1;
  const auto handle = reinterpret_cast<NetRealPlayHandle>(object);
  // A callback may stop its stream: nothing is delivered after that.
  for (const auto& piece : early) {
    callback(handle, 0, piece.data(), static_cast<uint32_t>(piece.size()), callback_user);
    if (!object->Delivering()) return 1;
  }
  callback(handle, 0, bytes, static_cast<uint32_t>(count), callback_user);
  return 1;
}

NetRealPlayHandle CRealPlayManager::Start(CDevice* device, int32_t channel,
                                          int32_t stream_type) {
  if (manager_->FindDevice(device, false) != 0) {
    manager_->SetLastError(NET_ERROR_INVALID_HANDLE);
    return 0;
  }
  auto record = std::unique_ptr<RealPlayRecord>(new (std::nothrow) RealPlayRecord);
  if (!record) {
    manager_->SetLastError(NET_ERROR_NO_MEMORY);
    return 0;
  }
  record->channel = channel;
  OpenParams p;
  p.data_function = &CRealPlayManager::Dispatch;
  p.data_user = reinterpret_cast<uintptr_t>(record.get());
  p.channel = channel;
  // The byte goes on the wire: what does not fit in it is the main stream.
  p.form = (stream_type >= 1 && stream_type <= 255) ? stream_type : 1;
  CChannel* object = device->itf->Open(device, kKindRealPlay, &p);
  if (!object) {
    // A login closed meanwhile is no longer a login: say so, not that the channel failed.
    manager_->SetLastError(device->Closing() ? NET_ERROR_INVALID_HANDLE : NET_ERROR_OPEN_CHANNEL);
    return 0;
  }
  auto* stream = static_cast<CRealPlayChannel*>(object);
  {
    CSectionLock::Guard guard(stream->channel_lock);
    record->handle = stream;
  }
  {
    // A logout marks the device before it stops the login's streams under this lock, so
    // a record appended here is either seen by that stop or not appended at all. (No
    // device list lookup here: a logout from a callback holds that lock before this one.)
    CSectionLock::Guard guard(real_play_lock_);
    if (!device->Closing()) {
      records_.push_back(std::move(record));
      return reinterpret_cast<NetRealPlayHandle>(stream);
    }
  }
  CloseRecord(record.get());
  manager_->SetLastError(NET_ERROR_INVALID_HANDLE);
  return 0;
}

template <typename Change>
bool CRealPlayManager::WithRecord(NetRealPlayHandle handle, Change change) {
  if (!handle) return false;
  CSectionLock::Guard guard(real_play_lock_);
  for (auto& r : records_) {
    if (reinterpret_cast<NetRealPlayHandle>(r->handle) != handle) continue;
    std::lock_guard<std::mutex> callback_guard(r->callback_lock);
    change(*r);
    return true;
  }
  return false;
}

uint32_t CRealPlayManager::SetCallback(NetRealPlayHandle handle, NetRealDataCallback callback,
                                       uintptr_t user) {
  bool found = WithRecord(handle, [&](RealPlayRecord& r) {
    r.callback = callback;
    r.user = user;
  });
  return found ? 0u : uint32_t{NET_ERROR_INVALID_HANDLE};
}

uint32_t CRealPlayManager::SetLostCallback(NetRealPlayHandle handle,
                                           NetStreamLostCallback callback, uintptr_t user) {
  bool found = WithRecord(handle, [&](RealPlayRecord& r) {
    r.lost = callback;
    r.lost_user = user;
  });
  return found ? 0u : uint32_t{NET_ERROR_INVALID_HANDLE};
}

bool CRealPlayManager::CloseRecord(RealPlayRecord* r) {
  CRealPlayChannel* object = r->handle;
  {
    std::lock_guard<std::mutex> guard(r->callback_lock);
    r->callback = nullptr;
    r->lost = nullptr;
  }
  // Close waits for a delivery in progress; then the last Release (a lookup on the poll
  // thread may still hold the object).
  return object->itf->CloseAndRelease(object) != 0;
}

CDevice* CRealPlayManager::DeviceOf(NetRealPlayHandle handle, int32_t* channel) {
  if (!handle) return nullptr;
  CSectionLock::Guard guard(real_play_lock_);
  for (auto& r : records_) {
    if (reinterpret_cast<NetRealPlayHandle>(r->handle) != handle) continue;
    CDevice* owner = r->handle->itf->GetDevice(r->handle);
    if (!owner || owner->itf->AddRef(owner) == 0) return nullptr;
    *channel = r->channel;
    return owner;
  }
  return nullptr;
}

uint32_t CRealPlayManager::Stop(NetRealPlayHandle handle) {
  std::unique_ptr<RealPlayRecord> record;
  CDevice* owner = nullptr;
  {
    // Taken out of the list first, so that a second Stop finds nothing.
    CSectionLock::Guard guard(real_play_lock_);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (!handle || reinterpret_cast<NetRealPlayHandle>((*it)->handle) != handle) continue;
      record = std::move(*it);
      records_.erase(it);
      break;
    }
    // A logout on another thread no longer sees this stream, so it may log the device out
    // and free it while the close below still talks to it: hold the device until then.
    // While the record was listed, that logout had not got past this lock.
    if (record && record->handle) {
      owner = record->handle->itf->GetDevice(record->handle);
      if (owner && owner->itf->AddRef(owner) == 0) owner = nullptr;
    }
  }
  if (!record) return NET_ERROR_INVALID_HANDLE;
  const bool closed = CloseRecord(record.get());
  if (!closed) {
    CSectionLock::Guard guard(real_play_lock_);
    records_.push_back(std::move(record));
  } else {
    record->handle = nullptr;
  }
  if (owner) owner->itf->Release(owner);
  return closed ? 0 : uint32_t{NET_ERROR_CLOSE_CHANNEL};
}

int32_t CRealPlayManager::StopAllOf(CDevice* device) {
  StopPtzOf(device);
  int32_t result = 0;
  std::vector<std::unique_ptr<RealPlayRecord>> closing;
  {
    CSectionLock::Guard guard(real_play_lock_);
    for (auto it = records_.begin(); it != records_.end();) {
      RealPlayRecord* r = it->get();
      if (!r->handle) {
        ++it;
        continue;
      }
      CDevice* owner = r->handle->itf->GetDevice(r->handle);
      if (!owner) result = -1;
      if (owner != device) {
        ++it;
        continue;
      }
      closing.push_back(std::move(*it));
      it = records_.erase(it);
    }
  }
  for (auto& r : closing)
    if (!CloseRecord(r.get())) result = -1;
  return result;
}

int32_t CRealPlayManager::StopAll() {
  StopPtzOf(nullptr);
  int32_t result = 0;
  std::list<std::unique_ptr<RealPlayRecord>> closing;
  {
    CSectionLock::Guard guard(real_play_lock_);
    closing.swap(records_);
  }
  for (auto& r : closing)
    if (r->handle && !CloseRecord(r.get())) result = -1;
  return result;
}

// ---- pan/tilt/zoom

int32_t PtzDeviceCommand(int32_t command) {
  static const int32_t kMapped[] = {7, 8, 9, 10, 16, 17, 18, 15, 14};  // API 6..14
  if (command < 0 || command == 51 || command >= 128) return -1;
  if (command >= 6 && command <= 14) return kMapped[command - 6];
  return command;
}

bool PtzIsContinuous(int32_t command) {
  return (command >= 0 && command <= 9) || (command >= 32 && command <= 35) ||
         (command >= 112 && command <= 127);
}

namespace {
// Remembered commands are not sent again: the timer only keeps time.
void PtzTimerAction(int32_t, uintptr_t) {}
}  // namespace

uint32_t CRealPlayManager::Ptz(CDevice* device, int32_t channel, int32_t command, int32_t p1,
                               int32_t p2, int32_t p3, int32_t stop) {
  if (manager_->FindDevice(device, false) != 0) return NET_ERROR_INVALID_HANDLE;
  if (stop != 0) return Forget(device, channel);
  int32_t code = PtzDeviceCommand(command);
  if (code < 0) return NET_ERROR_INVALID_ARGUMENT;
  OpenParams p;
  p.channel = channel;
  p.form = 2;
  p.command = code;
  p.param1 = p1 & 0xFF;
  p.param2 = p2;
  p.param3 = p3;
  CChannel* object = device->itf->Open(device, kKindPtz, &p);
  if (!object) return NET_ERROR_OPEN_CHANNEL;
  object->itf->CloseAndRelease(object);
  if (!PtzIsContinuous(command)) return 0;

  CSectionLock::Guard guard(ptz_lock_);
  for (auto it = remembered_.begin(); it != remembered_.end(); ++it) {
    PtzRepeatEntry& e = **it;
    if (e.device != device || e.params.channel != channel) continue;
    if (e.params.command == code) {
      e.params.param1 = p.param1;
      e.params.param2 = p.param2;
      e.params.param3 = p.param3;
      return 0;
    }
    remembered_.erase(it);
    break;
  }
  auto entry = std::unique_ptr<PtzRepeatEntry>(new (std::nothrow) PtzRepeatEntry{device, p});
  if (!entry) return NET_ERROR_NO_MEMORY;
  remembered_.push_back(std::move(entry));
  if (timer_id_ == -1) {
    // A counter, not an address: ids must stay positive.
    int32_t id = next_timer_id_.fetch_add(1) & 0x7FFFFFFF;
    timer_id_ = timer_.AddTimer(id, kPtzTimerPeriodMs, &PtzTimerAction,
                                reinterpret_cast<uintptr_t>(this));
    if (timer_id_ == -1) return NET_ERROR_START_PTZ_TIMER;
  }
  return 0;
}

uint32_t CRealPlayManager::Forget(CDevice* device, int32_t channel) {
  uint32_t result = NET_ERROR_INVALID_HANDLE;
  {
    CSectionLock::Guard guard(ptz_lock_);
    for (auto it = remembered_.begin(); it != remembered_.end(); ++it) {
      if ((*it)->device == device && (*it)->params.channel == channel) {
        remembered_.erase(it);
        result = 0;
        break;
      }
    }
  }
  EndTimerIfIdle(false);
  return result;
}

void CRealPlayManager::StopPtzOf(CDevice* device) {
  {
    CSectionLock::Guard guard(ptz_lock_);
    remembered_.remove_if(
        [device](const std::unique_ptr<PtzRepeatEntry>& e) { return !device || e->device == device; });
  }
  EndTimerIfIdle(true);
}

void CRealPlayManager::EndTimerIfIdle(bool join) {
  {
    CSectionLock::Guard guard(ptz_lock_);
    if (!remembered_.empty()) return;
    timer_.StopTimer(timer_id_);
    timer_id_ = -1;
  }
  // The loop sees the stopped entry within a few milliseconds and ends.
  if (join) timer_.JoinIdle(1000);
}

size_t CRealPlayManager::RememberedCount() {
  CSectionLock::Guard guard(ptz_lock_);
  return remembered_.size();
}

bool CRealPlayManager::TimerRunning() { return timer_.LoopRunning(); }

int32_t CRealPlayManager::TimerId() {
  CSectionLock::Guard guard(ptz_lock_);
  return timer_id_;
}
