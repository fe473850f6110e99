#include "session/DeviceSession.h"

#include <new>
#include <string>

#include "session/LoginRetry.h"

namespace core {

namespace {
std::mutex g_instance_mutex;
DeviceSession* g_instance = nullptr;

struct Constructible : DeviceSession {};
}  // namespace

DeviceSession* DeviceSession::Instance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = new (std::nothrow) Constructible;
  return g_instance;
}

DeviceSession* DeviceSession::Current() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_instance;
}

void DeviceSession::Destroy() {
  DeviceSession* session;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    session = g_instance;
    g_instance = nullptr;
  }
  delete session;
}

DeviceSession::~DeviceSession() {
  // Only a client we started is ours to stop; an unbalanced clean-up would stop another user's.
  if (initialised_) NetClient_Cleanup();
}

int32_t DeviceSession::Init(NetDisconnectCallback on_disconnect, uintptr_t context) {
  const int32_t result = NetClient_Init(on_disconnect, context);
  if (result == 1) initialised_ = true;
  return result;
}

int32_t LoginDevice(const char* address, int32_t port, const char* user, const char* password,
                    NetLoginHandle* login, NetDeviceInfo* info) {
  *info = NetDeviceInfo{};
  int32_t result = 0;
  *login = NetClient_Login(address, port, user, password, info, &result);
  if (!*login && result == 2) {
    const std::string altered = AlteredUserName(user ? user : "");
    *info = NetDeviceInfo{};
    result = 0;
    *login = NetClient_Login(address, port, altered.c_str(), password, info, &result);
  }
  if (!*login) return result != 0 ? result : -1;
  return 0;
}

int32_t DeviceSession::Login(const char* address, int32_t port, const char* user,
                             const char* password) {
  NetDeviceInfo info{};
  NetLoginHandle login = 0;
  const int32_t result = LoginDevice(address, port, user, password, &login, &info);
  if (result == 0) Adopt(login, info);
  return result;
}

void DeviceSession::Adopt(NetLoginHandle login, const NetDeviceInfo& info) {
  login_ = login;
  channel_count_ = info.channelCount;
  type_index_ = info.typeIndex;
}

void DeviceSession::Logout() {
  if (!login_) return;
  NetClient_Logout(login_);
  login_ = 0;
}

bool DeviceSession::StartStream(int32_t channel) {
  const NetRealPlayHandle stream = NetClient_StartRealPlay(login_, channel, 0);
  if (!stream) return false;
  channel_ = channel;
  stream_ = stream;
  stream_lost_.store(false);
  live_stream_.store(stream);
  NetClient_SetRealDataCallback(stream, &DeviceSession::OnRealData,
                                reinterpret_cast<uintptr_t>(this));
  NetClient_SetStreamLostCallback(stream, &DeviceSession::OnStreamLost,
                                  reinterpret_cast<uintptr_t>(this));
  return true;
}

void DeviceSession::StopStream() {
  live_stream_.store(0);
  stream_lost_.store(false);
  NetClient_StopRealPlay(stream_);
}

void DeviceSession::SetStreamLostNotice(void (*notice)(uintptr_t), uintptr_t context) {
  std::lock_guard<std::mutex> lock(notice_mutex_);
  notice_ = notice;
  notice_context_ = context;
}

void DeviceSession::OnStreamLost(NetRealPlayHandle real_play, int32_t, uintptr_t user) {
  auto* self = reinterpret_cast<DeviceSession*>(user);
  if (!self || real_play != self->live_stream_.load()) return;
  self->stream_lost_.store(true);
  std::lock_guard<std::mutex> lock(self->notice_mutex_);
  if (self->notice_) self->notice_(self->notice_context_);
}

void DeviceSession::SetStreamSink(StreamSink sink, uintptr_t context) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sink_ = sink;
  sink_context_ = context;
}

void DeviceSession::ClearStreamSink(uintptr_t context) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (sink_context_ != context) return;
  sink_ = nullptr;
  sink_context_ = 0;
}

void DeviceSession::OnRealData(NetRealPlayHandle, uint32_t, const uint8_t* bytes,
                               uint32_t count, uintptr_t user) {
  auto* self = reinterpret_cast<DeviceSession*>(user);
  if (!self) return;
  // Held across the call so that a sink is never called after it was cleared.
  std::lock_guard<std::mutex> lock(self->sink_mutex_);
  if (self->sink_) self->sink_(bytes, count, self->sink_context_);
}

void DeviceSession::PtzControl(int32_t command, int32_t stop) {
  if (!login_) return;
  const int32_t param1 = (command >= 32 && command <= 35) ? 6 : 0;
  NetClient_PTZControl(login_, channel_, command, param1, 6, 0, stop);
}

void DeviceSession::PtzStep(int32_t command) {
  PtzControl(command, 0);
  PtzControl(command, 1);
}

}  // namespace core
