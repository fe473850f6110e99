// A player: input buffer, parse and decode threads, queues, display timer, renderer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/PeriodicTimer.h"
#include "platform/Thread.h"
#include "player/FrameInput.h"
#include "player/InputBuffer.h"
#include "player/Pacing.h"
#include "player/SlotPool.h"
#include "player/SoundPath.h"
#include "player/VideoDecode.h"
#include "player/VideoRenderer.h"
#include "player/stream/StreamParser.h"

namespace platform {
class VideoWindow;
}

namespace player {

// Largest key frame shown by default: CIF, the recorders' rule.
constexpr uint64_t kMaxShownPixels = 352 * 288;
// Input buffer fill levels (full blocks) that switch skip mode on and off.
constexpr uint32_t kSkipOnAbove = 54;
constexpr uint32_t kSkipOffBelow = 40;

class PlayerInstance {
 public:
  PlayerInstance();
  virtual ~PlayerInstance();
  PlayerInstance(const PlayerInstance&) = delete;
  PlayerInstance& operator=(const PlayerInstance&) = delete;

  int32_t Init();
  int32_t Cleanup();
  int32_t Play(platform::VideoWindow* window);
  int32_t Stop();
  int32_t InputData(const uint8_t* bytes, uint32_t count);
  // The live path's input: never waits. Refused when full; the stream then resumes at
  // its next key frame.
  int32_t InputDataNoWait(const uint8_t* bytes, uint32_t count);
  // Pictures drawn since Play (a hidden window's count too).
  uint64_t PictureCount() const { return pictures_.load(std::memory_order_relaxed); }
  int32_t EndOfInput();
  // Player_InputFrame: one whole frame from the caller's thread; never waits.
  int32_t InputFrame(const PLAYER_FRAME& frame);
  uint32_t DroppedFrames() const { return dropped_frames_; }
  int32_t GetFrameRate() const { return frame_rate_; }
  // 1 while pictures are refused as larger than CIF, by the key frame's header or their
  // decoded size.
  int32_t IsAboveCif() const { return above_cif_ || decoded_above_cif_ ? 1 : 0; }
  int32_t GetShownRate() const;
  void GetBacklog(uint32_t* blocks, uint32_t* frames);
  void SetRotate(int32_t rotate) { rotate_ = rotate; }
  void EnableAudio(int32_t enable);
  void SetAudioDevice(const char* device) { sound_.SetDevice(device ? device : ""); }
  // Key frames declaring more pixels than width x height are not shown; 0 x 0 is the CIF
  // rule (with its message).
  void SetMaxPicture(uint32_t width, uint32_t height);
  // Why pictures are not shown now ("" when they are, or none came).
  std::string Refusal();

  // Observation for tests and benchmarks.
  bool SkipMode() const { return skip_mode_; }
  uint32_t TimerPeriod() const { return timer_period_; }
  SoundPath& Sound() { return sound_; }

 private:
  void ParseLoop();
  void DecodeLoop();
  void RouteFrame(const FrameInfo& f);
  void RouteAudio(const FrameInfo& f);
  bool DecodeVideoPass();
  bool DrainPass();
  void FinishInput();
  void DisplayCallback();
  void DisplayStep();
  void WaitForLatePicture();
  void SetTimer(uint32_t period);
  void SetRefusal(const std::string& text);
  // Why a picture of this size is not shown under a raised limit.
  std::string LimitRefusal(uint32_t codec, int width, int height) const;
  // Decode thread: whether the decoded picture meets the size rule (else it is refused).
  bool FitsShown(uint32_t codec, const SlotNode& picture);
  void AddQueued();
  bool QueueFrame(const FrameInfo& f, uint32_t key, uint32_t rate, uint32_t resume = 0);

  PcmBlockPool* pcm_pool_;
  std::atomic<int32_t> above_cif_{0};          // by the header (parse thread)
  std::atomic<int32_t> decoded_above_cif_{0};  // by the decoded size (decode thread)
  // Every splitter works in this area; it is part of the instance.
  std::unique_ptr<uint8_t[]> area_;
  StreamParser parser_;
  RendererHolder renderer_;
  InputBuffer input_;
  platform::Thread parse_thread_;
  platform::Thread decode_thread_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> video_accepted_{false};
  std::atomic<bool> skip_mode_{false};
  std::atomic<int32_t> frame_rate_{5};
  std::atomic<int32_t> rotate_{0};
  std::atomic<uint64_t> pictures_{0};
  // The size the display paints pictures at (RendererHolder::ShownSize), for the decoder.
  std::atomic<uint64_t> shown_size_{0};

  // Display timer. Only the parse thread creates it (first key frame); the display step
  // changes its period; Player_Stop kills it.
  platform::PeriodicTimer timer_;
  std::atomic<uint32_t> timer_period_{0};
  platform::Event display_idle_{true, true};

  // Written by the display step only.
  uint32_t window_start_ = 0;
  uint32_t shown_count_ = 0;
  SteadyDrain steady_;
  uint32_t catch_up_period_ = 0;  // the fast period while catching up, else 0
  uint32_t late_ms_ = 0;          // how far this tick is behind its place while waiting
  uint32_t empty_ticks_ = 0;      // ticks without a picture since the last one shown
  bool flowing_ = false;          // pictures came within the last second
  mutable platform::CriticalSection shown_lock_;  // guards shown_rate_
  ShownRate shown_rate_;
  platform::CriticalSection queued_lock_;  // guards queued_count_
  uint32_t queued_count_ = 0;

  FrameQueue frame_queue_;
  PictureQueue picture_queue_;
  // The decode thread's copy of the frame it decodes.
  std::unique_ptr<uint8_t[]> staging_data_;
  SlotNode staging_;
  bool need_key_frame_ = false;  // decode thread only (set by Play before it starts)
  uint32_t decoded_codec_ = 0;   // decode thread only: codec of the last frame decoded
  uint32_t held_key_rate_ = 0;   // decode thread only: rate of a key frame held back
  std::atomic<bool> input_end_{false};  // set by EndOfInput, taken by the parse thread
  std::atomic<bool> drain_{false};      // set by the parse thread, taken by the decode thread
  // Video frames queued and not yet shown or dropped, wherever they are: in the frame queue,
  // in the decoder's hands, as a picture waiting or being drawn. Counted on entry and on exit
  // so that a frame moving between stages is never missed.
  std::atomic<int32_t> in_pipeline_{0};
  // Wakes the decode thread: a frame or audio bytes came, a picture went back free while
  // frames wait, the input ended, the player stops.
  platform::Event work_;
  // The codec of the frames the parse thread routes; each queued frame carries its own.
  std::atomic<uint32_t> video_codec_{0};
  vdec::Decoder decoder_;  // decode thread only, and Init/Cleanup while it is stopped
  // Largest key frame shown, in pixels, with its sides for messages; 0 the CIF rule.
  std::atomic<uint64_t> max_shown_pixels_{0};
  std::atomic<uint32_t> max_shown_width_{0}, max_shown_height_{0};
  std::mutex refusal_mutex_;
  std::string refusal_;  // guarded by refusal_mutex_
  bool libraries_held_ = false;  // GUI thread only (Init, Cleanup)

  SoundPath sound_;

  // The frame input. Its calls run one at a time under frame_lock_, which Stop takes once
  // stop_ is set: after that no call is half-way (one never waits, so Stop does not either).
  int32_t InputVideoFrame(const PLAYER_FRAME& f);
  int32_t InputAudioFrame(const PLAYER_FRAME& f);
  void DropFrame();
  std::mutex frame_lock_;
  FrameInputState frame_input_;  // frame_lock_
  bool frames_open_ = false;     // frame_lock_: from Play to Stop
  std::atomic<uint32_t> dropped_frames_{0};
};

PlayerInstance& ThePlayer();

}  // namespace player
