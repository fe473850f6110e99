#include "netclient/DeviceManager.h"

#include "netclient/PollWake.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

CDeviceManager& CDeviceManager::Instance() {
  // Never destroyed: a poll thread still running at exit must not meet a dead manager.
  static CDeviceManager* manager = new CDeviceManager;
  return *manager;
}

CDeviceManager::CDeviceManager() : real_play_(std::make_unique<CRealPlayManager>(this)) {
  CPollWake::Instance();  // its descriptor lives as long as the client, not per login
}

CDeviceManager::~CDeviceManager() = default;

// Codes are kept by thread id, so failures on two threads do not overwrite each other. Returns -1
// only when the map has no memory for a new entry.
int32_t CDeviceManager::SetLastError(uint32_t code) {
  uint32_t id = platform::CurrentThreadId();
  CSectionLock::Guard guard(error_lock_);
  try {
    errors_[id] = code;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

uint32_t CDeviceManager::LastError() {
  uint32_t id = platform::CurrentThreadId();
  CSectionLock::Guard guard(error_lock_);
  auto it = errors_.find(id);
  return it == errors_.end() ? 0 : it->second;
}

// Compares the pointer with the list before touching what it points to, so a stale handle is
// refused without being read. A device waiting in closing_ counts as gone. The reference is taken
// under the same lock, which leaves no gap for a removal; whoever passes true must release it.
int32_t CDeviceManager::FindDevice(CDevice* device, bool take_reference) {
  CSectionLock::Guard guard(list_lock_);
  if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) return -1;
  if (std::find(closing_.begin(), closing_.end(), device) != closing_.end()) return -1;
  if (take_reference && device->itf->AddRef(device) == 0) return -1;
  return 0;
}

// Calls are counted: only the one that raises the count from 0 to 1 stores the callback and starts
// the thread. Later ones return 1 and their arguments have no effect.
int32_t CDeviceManager::Init(NetDisconnectCallback callback, uintptr_t user) {
  if (init_count_.fetch_add(1) + 1 > 1) return 1;
  disconnect_callback_.store(callback);
  user_.store(user);
  if (!poll_thread_.Start([this] { PollLoop(); }, "poll thread")) {
    // Takes back the count added above. It runs before SetLastError because Cleanup stores a code
    // of its own.
    Cleanup();
    SetLastError(NET_ERROR_START_THREAD);
    return 0;
  }
  return 1;
}

void CDeviceManager::PollLoop() {
  poll_thread_id_.store(platform::CurrentThreadId());
  CPollWake& wake = CPollWake::Instance();
  PollSet set;
  while (!stop_event_.Wait(0)) {
    // One wait over every connection of every login, until something arrives, a packet
    // is queued, or the next keep-alive is due.
    //
    // A login still under way is looked at under the device list lock, which its own
    // thread removes it under: nothing of the application's is called for it yet. The
    // logged-in ones are held by a reference and looked at with the list lock let go,
    // each under its own service lock, so the application's callbacks never run under
    // the list lock.
    uint32_t wait_ms = kPollMaxWaitMs;
    set.Begin(wake.Fd());
    std::vector<CDevice*> logged_in;
    const uint32_t now = platform::TickCount();
    {
      CSectionLock::Guard guard(list_lock_);
      for (CDevice* d : devices_) {
        if (std::find(closing_.begin(), closing_.end(), d) != closing_.end()) continue;
        if (d->Initialised()) {
          if (d->itf->AddRef(d) > 0) logged_in.push_back(d);
        } else {
          d->CollectPoll(set, now, &wait_ms, false);
        }
      }
    }
    for (CDevice* d : logged_in) d->CollectPoll(set, now, &wait_ms, true);
    int n = ::poll(set.fds.data(), set.fds.size(), static_cast<int>(wait_ms));
    if (n < 0 && errno != EINTR) {
      std::fputs("client select error\n", stdout);
      std::fflush(stdout);
      platform::Sleep(kPollSleepMs);
      for (CDevice* d : logged_in) d->itf->Release(d);
      continue;
    }
    if (set.fds[0].revents) wake.Drain();
    {
      // The players fed in this pass wake once it is over, not once per body.
      platform::WakeBurst burst;
      {
        CSectionLock::Guard guard(list_lock_);
        // Logged in since it was looked at: its turn comes with the next pass.
        for (CDevice* d : devices_)
          if (!d->Initialised()) d->ServicePoll(set, false);
      }
      for (CDevice* d : logged_in) d->ServicePoll(set, true);
      std::vector<CDevice*> done;
      {
        CSectionLock::Guard guard(list_lock_);
        done = TakeClosing();
      }
      FinishClosing(done);
      for (CDevice* d : logged_in) d->itf->Release(d);
    }
  }
  poll_thread_id_.store(0);
}

std::vector<CDevice*> CDeviceManager::TakeClosing() {
  std::vector<CDevice*> done;
  done.swap(closing_);
  for (CDevice* d : done) devices_.remove(d);
  return done;
}

void CDeviceManager::FinishClosing(const std::vector<CDevice*>& done) {
  for (CDevice* d : done) {
    d->itf->Close(d);
    d->itf->Release(d);
  }
}

int32_t CDeviceManager::Cleanup() {
  int32_t now = init_count_.fetch_sub(1) - 1;
  if (now > 0) {
    SetLastError(0);
    return 0;
  }
  if (now < 0) {
    // Cleanup without Init: nothing runs.
    init_count_.fetch_add(1);
    return SetLastError(0);
  }
  bool failed = false;
  std::vector<CDevice*> tried;
  for (;;) {
    CDevice* next = nullptr;
    {
      CSectionLock::Guard guard(list_lock_);
      // A device whose logout failed stays listed; go on with the next one.
      for (CDevice* d : devices_) {
        if (std::find(tried.begin(), tried.end(), d) == tried.end()) {
          next = d;
          break;
        }
      }
      if (next) {
        tried.push_back(next);
        // Held while it is logged out here: the program's own logout of it may run at the
        // same time on another thread and release the list's reference.
        if (next->itf->AddRef(next) == 0) continue;
      }
    }
    if (!next) break;
    // Gone meanwhile (logged out by the program) is not a failure of the clean-up.
    const uint32_t result = LogoutCore(next);
    if (result != 0 && result != NET_ERROR_INVALID_HANDLE) failed = true;
    next->itf->Release(next);
  }
  stop_event_.Set();
  CPollWake::Instance().Wake();
  poll_thread_.Join(kPollStopWaitMs);  // reports and detaches a thread that does not end
  stop_event_.Reset();
  std::vector<CDevice*> done;
  {
    CSectionLock::Guard guard(list_lock_);
    done = TakeClosing();
  }
  FinishClosing(done);
  if (real_play_->StopAll() != 0) failed = true;
  return SetLastError(failed ? uint32_t{NET_ERROR_NOT_ALL_STOPPED} : 0u);
}

void CDeviceManager::RemoveDevice(CDevice* device) {
  {
    CSectionLock::Guard guard(list_lock_);
    // Two logouts of one login at once (a program's own and the clean-up's): the second
    // finds it gone and must not release it again.
    if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) return;
    if (std::find(closing_.begin(), closing_.end(), device) != closing_.end()) return;
    if (platform::CurrentThreadId() == poll_thread_id_.load()) {
      closing_.push_back(device);
      return;
    }
    if (!device->Initialised()) {
      device->itf->Close(device);
      devices_.remove(device);
      device->itf->Release(device);
      return;
    }
    devices_.remove(device);
  }
  // Out of the list under its lock, closed after it: closing waits for a pass that is
  // servicing the device, and that pass's callbacks may take the list lock.
  device->itf->Close(device);
  device->itf->Release(device);
}

// Returns 0 or the error code and leaves storing it to the caller.
uint32_t CDeviceManager::LogoutCore(CDevice* device) {
  if (FindDevice(device, false) != 0) return NET_ERROR_INVALID_HANDLE;
  if (!device->Initialised()) {
    // A login still under way on another thread: closing its connection ends its wait,
    // and that thread takes the device out itself.
    CSectionLock::Guard guard(list_lock_);
    device->itf->Close(device);
    return 0;
  }
  device->SetClosing(true);  // no stream starts on it from here on
  if (real_play_->StopAllOf(device) != 0) {
    // Streams can start again: the device stays listed and its handle stays valid for another try.
    device->SetClosing(false);
    return NET_ERROR_NOT_ALL_STOPPED;
  }
  RemoveDevice(device);
  return 0;
}

int32_t CDeviceManager::Logout(NetLoginHandle login) {
  auto* device = reinterpret_cast<CDevice*>(login);
  // This reference keeps the device alive past RemoveDevice, which gives up the list's own.
  if (FindDevice(device, true) != 0) {
    SetLastError(NET_ERROR_INVALID_HANDLE);
    return 0;
  }
  uint32_t result = LogoutCore(device);
  device->Release();
  if (result != 0) {
    SetLastError(result);
    return 0;
  }
  return 1;
}

namespace {

// Not a plain offset: 8 gives 0x8000006D and 9 gives 0x8000006B, while 0x8000006C is kept for
// everything outside 1 to 9.
uint32_t LoginErrorCode(int32_t result) {
  switch (result) {
    case 1: return 0x80000064;
    case 2: return 0x80000065;
    case 3: return 0x80000066;
    case 4: return 0x80000067;
    case 5: return 0x80000068;
    case 6: return 0x80000069;
    case 7: return 0x8000006A;
    case 8: return 0x8000006D;
    case 9: return 0x8000006B;
    default: return 0x8000006C;
  }
}

}  // namespace

NetLoginHandle CDeviceManager::Login(const char* address, int32_t port, const char* user,
                                     const char* password, NetDeviceInfo* info,
                                     int32_t* login_result) {
  size_t user_length = user ? strnlen(user, kMaxUserName + 1) : 0;
  if (!user || !address || user_length > static_cast<size_t>(kMaxUserName)) {
    SetLastError(NET_ERROR_INVALID_ARGUMENT);
    return 0;
  }
  char utf8[130] = {};
  UserNameToUtf8(user, static_cast<int32_t>(user_length), utf8,
                 static_cast<int32_t>(std::min<size_t>((user_length + 1) * 2, sizeof utf8)));

  int32_t result = 0;
  CDevice* device = nullptr;
  auto fail = [&](int32_t code) -> NetLoginHandle {
    SetLastError(LoginErrorCode(code));
    if (login_result) *login_result = code;
    return 0;
  };

  auto* control = new (std::nothrow) CDeviceConnection;
  if (!control) return fail(NET_LOGIN_NO_MEMORY);
  // The control connection carries small interactive requests (a pan/tilt/zoom start
  // right after another packet would otherwise wait for the device's delayed
  // acknowledgement); nothing on it gains from coalescing.
  control->SetNoDelay(true);
  std::string dotted;
  bool connected = false;
  for (int32_t i = 0; i < connect_attempts_ && !connected; ++i)
    connected = control->Connect(address, port, connect_timeout_s_, &dotted) > 0;
  if (!connected) {
    delete control;
    return fail(NET_LOGIN_CONNECT_FAILED);
  }
  device = new (std::nothrow) CDevice(control, dotted.c_str(), port, utf8, password);
  if (!device) {
    delete control;
    return fail(NET_LOGIN_NO_MEMORY);
  }
  {
    CSectionLock::Guard guard(list_lock_);
    devices_.push_back(device);
  }
  // The reply comes in on the poll thread, which is why the device is listed already.
  int32_t asked = control->LoginRequest(utf8, password);
  if (asked != 0) {
    RemoveDevice(device);
    // Closed or reset by the device (or by a clean-up) while waiting: no device there.
    return fail(asked == -3 ? NET_LOGIN_CONNECT_FAILED : NET_LOGIN_NO_REPLY);
  }
  uint8_t reply[kReplyStoreSize] = {};
  int32_t reply_length = control->Reply(reply, sizeof reply);
  if (reply[8] != 0) {
    RemoveDevice(device);
    return fail(reply[9] + 1);
  }
  DeviceInfoRecord record = BuildDeviceInfoRecord(reply, reply_length);
  device->StoreRecord(record);
  int32_t reply_high_bits = reply[3] >> 4;
  int32_t login_id = static_cast<int32_t>(ReadLE32(reply + 16));
  int32_t device_flags = reply[1];
  device->itf->SetProperty(device, kPropertyReplyHighBits, &reply_high_bits);
  device->itf->SetProperty(device, kPropertyLoginId, &login_id);
  device->itf->SetProperty(device, kPropertyDeviceFlags, &device_flags);
  control->EnableKeepAlive();
  // Media belongs on media connections: the control connection gets no data handler.
  device->SetDisconnectCallback(disconnect_callback_.load(), user_.load());
  control->SetNotifications(&CDevice::OnControlLost, nullptr, reinterpret_cast<uintptr_t>(device));
  // Closed by the device between its reply and here: told now, not at a pass that
  // never comes for a connection that is gone.
  control->ReportLateLoss();
  if (info) {
    NetDeviceInfo out{};
    out.typeIndex = record.TypeIndex();
    out.channelCount = record.ChannelCount();
    *info = out;
  }
  if (login_result) *login_result = result;
  return reinterpret_cast<NetLoginHandle>(device);
}

NetRealPlayHandle CDeviceManager::StartRealPlay(NetLoginHandle login, int32_t channel,
                                                int32_t stream_type) {
  auto* device = reinterpret_cast<CDevice*>(login);
  if (FindDevice(device, true) != 0) {
    SetLastError(NET_ERROR_INVALID_HANDLE);
    return 0;
  }
  NetRealPlayHandle handle = real_play_->Start(device, channel, stream_type);
  device->itf->Release(device);
  return handle;
}

// The stream manager answers with an error code, 0 meaning success. Here and in the two setters
// below it becomes 1 for success, or 0 with the code stored for this thread.
int32_t CDeviceManager::StopRealPlay(NetRealPlayHandle handle) {
  uint32_t code = real_play_->Stop(handle);
  if (code != 0) {
    SetLastError(code);
    return 0;
  }
  return 1;
}

int32_t CDeviceManager::SetRealDataCallback(NetRealPlayHandle handle, NetRealDataCallback cb,
                                            uintptr_t user) {
  uint32_t code = real_play_->SetCallback(handle, cb, user);
  if (code != 0) {
    SetLastError(code);
    return 0;
  }
  return 1;
}

int32_t CDeviceManager::CloseRealPlay(NetRealPlayHandle handle) {
  int32_t channel = -1;
  CDevice* device = real_play_->DeviceOf(handle, &channel);
  const int32_t stopped = StopRealPlay(handle);
  if (device) {
    if (stopped) device->DropMedia(channel);
    device->itf->Release(device);
  }
  return stopped;
}

int32_t CDeviceManager::LinkInDoubt(NetLoginHandle login) {
  auto* device = reinterpret_cast<CDevice*>(login);
  if (FindDevice(device, true) != 0) return 0;
  CDeviceConnection* control = device->Control();
  const bool doubt = control && (control->Lost() || control->LinkInDoubt());
  device->itf->Release(device);
  return doubt ? 1 : 0;
}

int32_t CDeviceManager::SetLoginLostCallback(NetLoginHandle login, NetLoginLostCallback cb,
                                             uintptr_t user) {
  auto* device = reinterpret_cast<CDevice*>(login);
  if (FindDevice(device, true) != 0) {
    SetLastError(NET_ERROR_INVALID_HANDLE);
    return 0;
  }
  device->SetLoginLostCallback(cb, user);
  device->itf->Release(device);
  return 1;
}

int32_t CDeviceManager::SetStreamLostCallback(NetRealPlayHandle handle,
                                              NetStreamLostCallback cb, uintptr_t user) {
  uint32_t code = real_play_->SetLostCallback(handle, cb, user);
  if (code != 0) {
    SetLastError(code);
    return 0;
  }
  return 1;
}

int32_t CDeviceManager::PTZControl(NetLoginHandle login, int32_t channel, int32_t command,
                                   int32_t p1, uint8_t p2, uint8_t p3, int32_t stop) {
  auto* device = reinterpret_cast<CDevice*>(login);
  if (FindDevice(device, true) != 0) {
    SetLastError(NET_ERROR_INVALID_HANDLE);
    return 0;
  }
  uint32_t code = real_play_->Ptz(device, channel, command, p1, p2, p3, stop);
  device->itf->Release(device);
  if (code != 0) {
    SetLastError(code);
    return 0;
  }
  return 1;
}

int32_t CDeviceManager::GetDeviceFamily(NetLoginHandle login, char* text, size_t size) {
  if (!text || size == 0) {
    SetLastError(NET_ERROR_INVALID_ARGUMENT);
    return 0;
  }
  auto* device = reinterpret_cast<CDevice*>(login);
  if (FindDevice(device, true) != 0) {
    SetLastError(NET_ERROR_INVALID_HANDLE);
    return 0;
  }
  char family[kFamilyTextSize] = {};
  device->itf->GetProperty(device, kPropertyFamilyText, family);
  device->itf->Release(device);
  size_t n = strnlen(family, sizeof family - 1);
  if (n >= size) n = size - 1;
  std::memcpy(text, family, n);
  text[n] = 0;
  return 1;
}

// ---- the public operations

int32_t NetClient_Init(NetDisconnectCallback on_disconnect, uintptr_t user) {
  return CDeviceManager::Instance().Init(on_disconnect, user);
}
int32_t NetClient_Cleanup() { return CDeviceManager::Instance().Cleanup(); }
NetLoginHandle NetClient_Login(const char* address, int32_t port, const char* user,
                               const char* password, NetDeviceInfo* info,
                               int32_t* login_result) {
  return CDeviceManager::Instance().Login(address, port, user, password, info, login_result);
}
int32_t NetClient_Logout(NetLoginHandle login) { return CDeviceManager::Instance().Logout(login); }
NetRealPlayHandle NetClient_StartRealPlay(NetLoginHandle login, int32_t channel, int32_t stream_type) {
  return CDeviceManager::Instance().StartRealPlay(login, channel, stream_type);
}
int32_t NetClient_StopRealPlay(NetRealPlayHandle real_play) {
  return CDeviceManager::Instance().StopRealPlay(real_play);
}
int32_t NetClient_SetRealDataCallback(NetRealPlayHandle real_play, NetRealDataCallback callback,
                                      uintptr_t user) {
  return CDeviceManager::Instance().SetRealDataCallback(real_play, callback, user);
}
int32_t NetClient_PTZControl(NetLoginHandle login, int32_t channel, int32_t command,
                             int32_t param1, uint8_t param2, uint8_t param3, int32_t stop) {
  return CDeviceManager::Instance().PTZControl(login, channel, command, param1, param2, param3,
                                               stop);
}
int32_t NetClient_PTZMove(NetLoginHandle login, int32_t channel, int32_t command,
                          int32_t param1, uint8_t param2, uint8_t param3, int32_t stop) {
  CDeviceManager& manager = CDeviceManager::Instance();
  auto* device = reinterpret_cast<CDevice*>(login);
  if (manager.FindDevice(device, true) != 0) {
    manager.SetLastError(NET_ERROR_INVALID_HANDLE);
    return 0;
  }
  const int32_t code = PtzDeviceCommand(command);
  CDeviceConnection* control = device->Control();
  int32_t result = 0;
  if (code < 0 || !control) {
    manager.SetLastError(NET_ERROR_INVALID_ARGUMENT);
  } else {
    if (stop != 0) control->PtzStopRequest(channel, code);
    else control->PtzRequest(*device, channel, code, param1 & 0xFF, param2, param3);
    result = 1;
  }
  device->itf->Release(device);
  return result;
}
int32_t NetClient_SetStreamLostCallback(NetRealPlayHandle real_play,
                                        NetStreamLostCallback callback, uintptr_t user) {
  return CDeviceManager::Instance().SetStreamLostCallback(real_play, callback, user);
}
int32_t NetClient_CloseRealPlay(NetRealPlayHandle real_play) {
  return CDeviceManager::Instance().CloseRealPlay(real_play);
}
int32_t NetClient_LinkInDoubt(NetLoginHandle login) {
  return CDeviceManager::Instance().LinkInDoubt(login);
}
int32_t NetClient_SetLoginLostCallback(NetLoginHandle login, NetLoginLostCallback callback,
                                       uintptr_t user) {
  return CDeviceManager::Instance().SetLoginLostCallback(login, callback, user);
}
uint32_t NetClient_GetLastError() { return CDeviceManager::Instance().LastError(); }
int32_t NetClient_GetDeviceFamily(NetLoginHandle login, char* text, size_t size) {
  return CDeviceManager::Instance().GetDeviceFamily(login, text, size);
}
