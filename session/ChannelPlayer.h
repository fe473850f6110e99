// One channel played on a player of its own, beside others: the grid's tiles and
// `tarvo-cli watch --channels`. Each has its own stream on the login, its own bit-rate
// figure and its own status; sound plays from the one that has it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "session/BitRate.h"
#include "netclient/NetClient.h"
#include "player/Player.h"

namespace platform {
class VideoWindow;
}

namespace core {

inline constexpr const char kTextReconnecting[] = "Reconnecting...";

class ChannelPlayer {
 public:
  ChannelPlayer();   // Player_Create
  ~ChannelPlayer();  // Stop, Player_Destroy
  ChannelPlayer(const ChannelPlayer&) = delete;
  ChannelPlayer& operator=(const ChannelPlayer&) = delete;

  // channel counts from 0. False when there is no player or it cannot open the window.
  // A stream that cannot be opened (yet) still gives true: Tick tries again.
  bool Start(NetLoginHandle login, int32_t channel, platform::VideoWindow* window);
  void Stop();
  bool Playing() const { return playing_; }
  int32_t Channel() const { return channel_; }

  // The selected tile plays sound; giving it to one takes it from the others.
  void SetSound(bool on);
  void SetAudioDevice(const char* device) { Player_SetAudioDevice(player_, device); }
  // Pictures up to width x height pixels; 0 x 0 the recorders' CIF rule.
  void SetMaxPicture(int32_t width, int32_t height) {
    Player_SetMaxPicture(player_, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  }

  // Once a second while playing: the bit-rate sample, and a stream that was lost, has gone
  // quiet or never opened is opened again. True while it is being reopened.
  bool Tick();
  int32_t BitRateKbps() const { return rate_kbps_; }
  int32_t Status() const { return Player_IsAboveCif(player_); }
  int32_t FrameRate() const { return Player_GetFrameRate(player_); }
  int32_t ShownRate() const { return Player_GetShownRate(player_); }
  // Why the stream's pictures are not shown ("" while they are).
  std::string Refusal() const;
  // The tile's short status: "Buffering now...", the rate, the CIF message, why the
  // pictures are refused, or "Reconnecting...".
  const char* StatusText(std::string* storage) const;
  bool Reconnecting() const { return reconnecting_; }

  // Seconds without a byte after which the stream is opened again.
  static constexpr int kQuietSeconds = 5;

 private:
  static void OnRealData(NetRealPlayHandle real_play, uint32_t data_type, const uint8_t* bytes,
                         uint32_t count, uintptr_t user);
  bool OpenStream();
  void CloseStream();
  // at_once: also when it was restarted a moment ago (it was lost again).
  void RestartStream(bool at_once);
  static void OnStreamLost(NetRealPlayHandle real_play, int32_t reason, uintptr_t user);
  bool StreamLost() const;

  const PLAYER_HANDLE player_;
  NetLoginHandle login_ = 0;
  uintptr_t stream_ = 0;  // the shared stream joined, 0 none
  int32_t channel_ = -1;
  platform::VideoWindow* window_ = nullptr;
  bool playing_ = false;
  bool sound_ = false;
  bool reconnecting_ = false;
  int quiet_seconds_ = 0;
  std::atomic<int32_t> byte_count_{0};
  BitRateAverage average_;
  int32_t rate_kbps_ = 0;
};

}  // namespace core
