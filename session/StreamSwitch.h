// One view's channel moving between its sub and its main stream without a black frame.
// The stream on the screen keeps playing while the other one opens beside it on a player
// of its own; the new one takes the screen with its first picture, and the old one closes
// then. Should the new one fail (not opened, lost, no picture in time), the old one stays
// and the status says why. Both channels belong to the switch.
//
// Lock order: PictureGate's mutex is taken on the players' display threads around each
// call into the screen, and nowhere else; the switch's own state lives on the owner's
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/VideoWindow.h"
#include "session/LiveChannel.h"

namespace session {

// Two players' pictures onto one screen: only the side shown reaches it. The side armed
// takes the screen at its first whole picture, between two pictures of the other side, so
// the screen always holds a picture of one of them.
class PictureGate {
 public:
  // on_flip: called on the display thread of the side that took the screen; may only post.
  PictureGate(platform::VideoWindow* screen, std::function<void(int side)> on_flip);
  ~PictureGate();
  PictureGate(const PictureGate&) = delete;
  PictureGate& operator=(const PictureGate&) = delete;

  // What side 0 or 1 presents into.
  platform::VideoWindow* Side(int side);
  // The side on the screen now; -1 until one is shown.
  int Shown() const { return shown_.load(); }
  // The side to take the screen at its next picture (-1: none). A side shown is not armed.
  void Arm(int side);
  // Shown at once, without waiting for a picture (the first stream of a view).
  void Show(int side);
  // Pictures a side has made since it was armed or shown (whether they reached the screen).
  uint64_t Pictures(int side) const;

 private:
  class SideWindow;
  // Whether side may draw into the screen now; flips to it when it is armed. Under mutex_.
  bool Take(int side);

  platform::VideoWindow* const screen_;
  const std::function<void(int)> on_flip_;
  std::mutex mutex_;  // guards the screen's calls, in_frame_
  std::atomic<int> shown_{-1};
  std::atomic<int> armed_{-1};
  std::array<bool, 2> in_frame_{};  // between a screen buffer handed out and its present
  std::array<std::unique_ptr<SideWindow>, 2> sides_;
};

class StreamSwitch {
 public:
  enum class State {
    kIdle,       // nothing playing
    kPlaying,    // one stream on the screen
    kSwitching,  // the other one opening beside it
  };

  // The link must outlive the switch. A switch that gives up waits no longer for the new
  // stream's first picture than this (on the link's clock).
  StreamSwitch(DeviceLink& link, platform::VideoWindow* screen,
               Clock::duration give_up_after = std::chrono::seconds(10));
  ~StreamSwitch();
  StreamSwitch(const StreamSwitch&) = delete;
  StreamSwitch& operator=(const StreamSwitch&) = delete;

  // Plays the channel's stream on the screen at once (a switch under way is dropped).
  bool Start(int32_t channel, StreamKind kind);
  // Opens the other stream of the channel playing beside it; the screen keeps the playing
  // one's picture until the new one's first. False when nothing plays or it plays already.
  bool SwitchTo(StreamKind kind);
  void Stop();
  // The sound of the stream on the screen; the new one takes it over with the screen.
  void SetSound(bool on);
  // Once a second on the owner's thread: both channels' figures and rules, and the time
  // limit of a switch.
  void Tick();

  State GetState() const { return state_; }
  // The channel on the screen (null while idle): the status line's figures, sound,
  // snapshot and recording belong to it.
  LiveChannel* Shown() { return Side(shown_); }
  // The one opening beside it while switching.
  LiveChannel* Pending() { return state_ == State::kSwitching ? Side(1 - shown_) : nullptr; }
  StreamKind Kind() const { return kind_; }
  int32_t Channel() const { return channel_; }
  // Why the last switch gave up, e.g. "The main stream cannot be opened; the sub stream
  // stays."; "" after one that did not.
  const std::string& Failure() const { return failure_; }
  // The last switch that ended on the new stream: from SwitchTo to its first picture.
  Clock::duration LastSwitchTime() const { return switch_time_; }
  // Where the players' pictures pass (tests play a display thread through it).
  PictureGate& Gate() { return gate_; }

  // Told on the owner's thread: the new stream is on the screen (true), or the switch
  // gave up (false).
  std::function<void(bool done)> on_switched;
  // What a channel gets before it starts (sound, rotation, the largest picture...).
  std::function<void(LiveChannel&)> prepare;
  // Told on the owner's thread just before the new stream's channel takes the old one's
  // place (Shown() is still the old one): what belongs to that channel object ends here.
  std::function<void()> before_handover;

 private:
  struct Alive {};
  LiveChannel* Side(int i) { return i < 0 ? nullptr : channels_[static_cast<size_t>(i)].get(); }
  void OnFlip(int side);
  void GiveUp(const std::string& why);
  void OnPendingEvent(uint64_t id, LiveChannel::Event e);

  DeviceLink& link_;
  const Clock::duration give_up_after_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  // Declared before the channels: their players draw into it until they stop.
  PictureGate gate_;
  std::array<std::unique_ptr<LiveChannel>, 2> channels_;
  State state_ = State::kIdle;
  int shown_ = -1;
  int32_t channel_ = -1;
  StreamKind kind_ = StreamKind::kMain;
  uint64_t switch_id_ = 0;
  Clock::time_point switch_started_{};
  Clock::duration switch_time_{};
  std::string failure_;
  bool sound_ = false;
};

}  // namespace session
