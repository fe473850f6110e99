// One live stream of one link into one player: the single view and a grid tile alike.
// Opening and reopening run off the owner's thread; the healing rule is StreamHealth's;
// the figures of the status line are sampled once a second (Tick). The network thread
// hands bytes to the player without waiting: a full player drops up to the next key
// frame, and the drop is counted.
//
// Lock order: a channel's state lives on the owner's thread. On the network thread the
// stream's delivery lock (taken by the backend) comes first, then the tap's lock; the
// player takes its own after both and never waits while holding them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "session/BitRate.h"
#include "player/Player.h"
#include "session/DeviceLink.h"
#include "session/RecordingTap.h"
#include "session/StatusText.h"
#include "session/StreamHealth.h"

namespace platform {
class VideoWindow;
}

namespace session {

class Worker;

using core::kTextCannotRead;
using core::kTextReconnecting;

class LiveChannel {
 public:
  enum class State {
    kStopped,
    kNoLink,   // started, waiting for the link to be online
    kOpening,  // the stream is being opened, off the owner's thread
    kPlaying,
    kWaiting,  // lost or unreadable; reopened after the pause
  };
  // Told on the owner's thread.
  enum class Event { kOpened, kOpenFailed, kLost, kUnreadable };

  // The link must outlive the channel. player: one the caller owns (the flat operations'
  // default player of the single view), or 0 for a player of the channel's own.
  explicit LiveChannel(DeviceLink& link, PLAYER_HANDLE player = 0);
  ~LiveChannel();
  LiveChannel(const LiveChannel&) = delete;
  LiveChannel& operator=(const LiveChannel&) = delete;

  // channel counts from 0. False when the player cannot open the window. The stream
  // opens as soon as the link is online; kind: the channel's main or sub stream.
  bool Start(int32_t channel, platform::VideoWindow* window,
             StreamKind kind = StreamKind::kMain);
  void Stop();
  // Once a second on the owner's thread: the figures, and the healing rule.
  void Tick();

  State GetState() const { return state_; }
  bool Started() const { return state_ != State::kStopped; }
  int32_t Channel() const { return channel_; }
  StreamKind Kind() const { return kind_; }
  // The figures of the last Tick.
  int32_t BitRateKbps() const { return rate_kbps_; }
  int32_t FrameRate() const { return Player_GetFrameRate(player_); }  // the display's pace
  // Pictures shown in the last second: the user's "F/s" (0 while the picture is frozen).
  int32_t ShownRate() const { return Player_GetShownRate(player_); }
  int32_t AboveCif() const { return Player_IsAboveCif(player_); }
  // Why the stream's pictures are not shown, such as "H.264 4:2:2 pictures are not shown"
  // ("" while they are).
  std::string Refusal() const;
  // Pieces the player had no room for, since Start.
  uint64_t Dropped() const;
  // The channel's short status: "Buffering now...", the rate, the CIF message, why the
  // pictures are refused, "Reconnecting..." or "The stream cannot be read."
  std::string StatusText() const;

  // The selected tile plays sound; giving it to one takes it from the others.
  void SetSound(bool on);
  void SetAudioDevice(const char* device) { Player_SetAudioDevice(player_, device); }
  void SetRotation(int32_t rotate) { Player_SetRotate(player_, rotate); }
  // Pictures up to width x height pixels; 0 x 0 the recorders' CIF rule.
  void SetMaxPicture(int32_t width, int32_t height) {
    Player_SetMaxPicture(player_, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  }
  PLAYER_HANDLE Player() const { return player_; }

  // Null detaches; once it returns the old tap is not called any more.
  void SetRecordingTap(std::shared_ptr<RecordingTap> tap);

  std::function<void(Event)> on_event;

 private:
  struct Tap;
  struct Feed;
  struct Alive {};
  void OnLink(const LinkStatus& status);
  void Open();
  void OnOpened(uint64_t open_id, std::shared_ptr<LinkStream> stream);
  void OnStreamLost(uint64_t open_id);
  void CloseStream(bool fresh);
  void Heal(bool unreadable);
  bool PlayerRestart();
  void RunOff(Job job);
  void Tell(Event e) {
    if (on_event) on_event(e);
  }

  DeviceLink& link_;
  const bool own_player_;
  const PLAYER_HANDLE player_;
  std::unique_ptr<Worker> worker_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  std::shared_ptr<Tap> tap_;
  std::shared_ptr<Feed> feed_;           // the stream open or being opened
  std::shared_ptr<LinkStream> stream_;  // once open
  int observer_ = 0;
  State state_ = State::kStopped;
  int32_t channel_ = -1;
  StreamKind kind_ = StreamKind::kMain;
  platform::VideoWindow* window_ = nullptr;
  bool sound_ = false;
  uint64_t open_id_ = 0;
  uint64_t pictures_seen_ = 0;
  uint64_t dropped_before_ = 0;  // of feeds already closed, since Start
  StreamHealth health_;
  bool reconnecting_ = false;  // healed, and no byte of the new stream yet
  core::BitRateAverage average_;
  int32_t rate_kbps_ = 0;
};

}  // namespace session
