#include "app/core/ChannelPlayer.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "app/core/StatusText.h"

namespace core {

namespace {

// The stream's user value is a number looked up here, not the object's address: a piece
// of stream that arrives after a tile is gone finds nothing instead of freed memory.
// The poll thread delivers every channel's pieces one after another, so one lock costs
// nothing in parallelism.
std::mutex live_mutex;
std::unordered_map<uintptr_t, ChannelPlayer*>& Live() {
  static auto* live = new std::unordered_map<uintptr_t, ChannelPlayer*>;
  return *live;
}
std::atomic<uintptr_t> next_id{1};

}  // namespace

ChannelPlayer::ChannelPlayer() : id_(next_id++), player_(Player_Create()) {
  std::lock_guard<std::mutex> lock(live_mutex);
  Live()[id_] = this;
}

ChannelPlayer::~ChannelPlayer() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    Live().erase(id_);
  }
  Player_Destroy(player_);
}

bool ChannelPlayer::Start(NetLoginHandle login, int32_t channel, platform::VideoWindow* window) {
  Stop();
  if (!player_) return false;
  Player_EnableAudio(player_, sound_ ? 1 : 0);
  if (Player_Play(player_, window) != 0) return false;
  login_ = login;
  channel_ = channel;
  window_ = window;
  playing_ = true;
  reconnecting_ = false;
  quiet_seconds_ = 0;
  byte_count_ = 0;
  rate_kbps_ = 0;
  average_.Restart();
  OpenStream();
  return true;
}

void ChannelPlayer::Stop() {
  CloseStream();
  if (player_) Player_Stop(player_);
  playing_ = false;
  reconnecting_ = false;
  rate_kbps_ = 0;
}

bool ChannelPlayer::OpenStream() {
  if (!login_) return false;
  stream_ = NetClient_StartRealPlay(login_, channel_, 0);
  if (!stream_) return false;
  NetClient_SetRealDataCallback(stream_, &ChannelPlayer::OnRealData, id_);
  return true;
}

void ChannelPlayer::CloseStream() {
  if (stream_) NetClient_StopRealPlay(stream_);
  stream_ = 0;
}

void ChannelPlayer::SetSound(bool on) {
  sound_ = on;
  if (playing_ && player_) Player_EnableAudio(player_, on ? 1 : 0);
}

void ChannelPlayer::OnRealData(NetRealPlayHandle, uint32_t, const uint8_t* bytes, uint32_t count,
                               uintptr_t user) {
  std::lock_guard<std::mutex> lock(live_mutex);
  const auto it = Live().find(user);
  if (it == Live().end()) return;
  ChannelPlayer* self = it->second;
  Player_InputData(self->player_, bytes, count);
  self->byte_count_.fetch_add(static_cast<int32_t>(count), std::memory_order_relaxed);
}

bool ChannelPlayer::Tick() {
  if (!playing_) return false;
  const int32_t bytes = byte_count_.exchange(0, std::memory_order_relaxed);
  rate_kbps_ = average_.Sample(bytes);
  if (bytes > 0) {
    quiet_seconds_ = 0;
    reconnecting_ = false;
    return false;
  }
  if (stream_ && ++quiet_seconds_ < kQuietSeconds) return reconnecting_;
  // Quiet for too long, or never opened: the same player plays on once the stream is
  // back, starting at its next key frame.
  reconnecting_ = true;
  quiet_seconds_ = 0;
  CloseStream();
  Player_Stop(player_);
  Player_EnableAudio(player_, sound_ ? 1 : 0);
  if (Player_Play(player_, window_) == 0) OpenStream();
  return true;
}

const char* ChannelPlayer::StatusText(std::string* storage) const {
  if (reconnecting_) return kTextReconnecting;
  if (Status() == 1) return kTextAboveCif;
  const int32_t fps = FrameRate();
  if (rate_kbps_ < 1 || fps < 1) return kTextBuffering;
  *storage = RateText(rate_kbps_, fps);
  return storage->c_str();
}

}  // namespace core
