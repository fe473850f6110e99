#include "session/ChannelPlayer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "session/StatusText.h"
#include "platform/Thread.h"

namespace core {

namespace {

// One stream per channel of a login, shared by every player showing that channel: the
// device client keeps one media connection per channel, so a second stream of the same
// channel would never get its bytes.
struct SharedStream {
  NetLoginHandle login = 0;
  int32_t channel = 0;
  NetRealPlayHandle handle = 0;
  std::vector<ChannelPlayer*> players;
  uint32_t restarted_at = 0;
  bool lost = false;  // the device client said the media connection is gone
};

// The stream's user value is a number looked up here, not an address: a piece that
// arrives after its players are gone finds nothing instead of freed memory. Changed on
// the caller's thread, read on the poll thread, which delivers every channel's pieces one
// after another, so the one lock costs no parallelism.
std::mutex live_mutex;
std::map<uintptr_t, SharedStream>& Streams() {
  static auto* streams = new std::map<uintptr_t, SharedStream>;
  return *streams;
}
uintptr_t next_stream = 1;  // caller's thread only

}  // namespace

ChannelPlayer::ChannelPlayer() : player_(Player_Create()) {}

ChannelPlayer::~ChannelPlayer() {
  Stop();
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
  if (!login_ || stream_) return stream_ != 0;
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    for (auto& [id, s] : Streams()) {
      if (s.login != login_ || s.channel != channel_) continue;
      s.players.push_back(this);
      stream_ = id;
      return true;
    }
  }
  // Not under the lock: opening waits for the device, and the poll thread takes the lock.
  const NetRealPlayHandle handle = NetClient_StartRealPlay(login_, channel_, 0);
  if (!handle) return false;
  const uintptr_t id = next_stream++;
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    SharedStream& s = Streams()[id];
    s.login = login_;
    s.channel = channel_;
    s.handle = handle;
    s.players.push_back(this);
    s.restarted_at = platform::TickCount();
  }
  NetClient_SetRealDataCallback(handle, &ChannelPlayer::OnRealData, id);
  NetClient_SetStreamLostCallback(handle, &ChannelPlayer::OnStreamLost, id);
  stream_ = id;
  return true;
}

void ChannelPlayer::CloseStream() {
  if (!stream_) return;
  NetRealPlayHandle last = 0;
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    const auto it = Streams().find(stream_);
    if (it != Streams().end()) {
      auto& players = it->second.players;
      players.erase(std::remove(players.begin(), players.end(), this), players.end());
      if (players.empty()) {
        last = it->second.handle;
        Streams().erase(it);
      }
    }
  }
  stream_ = 0;
  if (last) NetClient_StopRealPlay(last);
}

void ChannelPlayer::RestartStream(bool at_once) {
  NetRealPlayHandle old = 0;
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    const auto it = Streams().find(stream_);
    if (it == Streams().end()) return;
    // Every player of a quiet stream finds it quiet: one restart serves them all.
    if (!at_once && platform::TickCount() - it->second.restarted_at < kQuietSeconds * 1000u) return;
    it->second.lost = false;
    it->second.restarted_at = platform::TickCount();
    old = it->second.handle;
    it->second.handle = 0;
  }
  if (old) NetClient_StopRealPlay(old);
  const NetRealPlayHandle handle = NetClient_StartRealPlay(login_, channel_, 0);
  if (!handle) return;
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    const auto it = Streams().find(stream_);
    if (it == Streams().end()) {
      NetClient_StopRealPlay(handle);
      return;
    }
    it->second.handle = handle;
  }
  NetClient_SetRealDataCallback(handle, &ChannelPlayer::OnRealData, stream_);
  NetClient_SetStreamLostCallback(handle, &ChannelPlayer::OnStreamLost, stream_);
}

void ChannelPlayer::OnStreamLost(NetRealPlayHandle real_play, int32_t, uintptr_t user) {
  std::lock_guard<std::mutex> lock(live_mutex);
  const auto it = Streams().find(user);
  if (it != Streams().end() && it->second.handle == real_play) it->second.lost = true;
}

bool ChannelPlayer::StreamLost() const {
  std::lock_guard<std::mutex> lock(live_mutex);
  const auto it = Streams().find(stream_);
  return it != Streams().end() && it->second.lost;
}

void ChannelPlayer::SetSound(bool on) {
  sound_ = on;
  if (playing_ && player_) Player_EnableAudio(player_, on ? 1 : 0);
}

void ChannelPlayer::OnRealData(NetRealPlayHandle, uint32_t, const uint8_t* bytes, uint32_t count,
                               uintptr_t user) {
  std::lock_guard<std::mutex> lock(live_mutex);
  const auto it = Streams().find(user);
  if (it == Streams().end()) return;
  for (ChannelPlayer* p : it->second.players) {
    Player_InputData(p->player_, bytes, count);
    p->byte_count_.fetch_add(static_cast<int32_t>(count), std::memory_order_relaxed);
  }
}

bool ChannelPlayer::Tick() {
  if (!playing_) return false;
  const int32_t bytes = byte_count_.exchange(0, std::memory_order_relaxed);
  rate_kbps_ = average_.Sample(bytes);
  // The device client tells a lost media connection; a stream that stays quiet without
  // being told is treated the same after a while.
  const bool lost = stream_ && StreamLost();
  if (bytes > 0 && !lost) {
    quiet_seconds_ = 0;
    reconnecting_ = false;
    return false;
  }
  if (!lost && stream_ && ++quiet_seconds_ < kQuietSeconds) return reconnecting_;
  // Lost, quiet for too long, or never opened. The player starts over at the stream's
  // next key frame, so nothing of the old stream is mixed into the new one.
  reconnecting_ = true;
  quiet_seconds_ = 0;
  Player_Stop(player_);
  Player_EnableAudio(player_, sound_ ? 1 : 0);
  if (Player_Play(player_, window_) != 0) return true;
  if (stream_) RestartStream(lost);
  else OpenStream();
  return true;
}

std::string ChannelPlayer::Refusal() const {
  char text[256];
  return Player_GetRefusal(player_, text, sizeof text) == 0 ? text : "";
}

const char* ChannelPlayer::StatusText(std::string* storage) const {
  if (reconnecting_) return kTextReconnecting;
  if (Status() == 1) return kTextAboveCif;
  *storage = Refusal();
  if (!storage->empty()) return storage->c_str();
  const int32_t fps = ShownRate();
  if (rate_kbps_ < 1 || fps < 1) return kTextBuffering;
  *storage = RateText(rate_kbps_, fps);
  return storage->c_str();
}

}  // namespace core
