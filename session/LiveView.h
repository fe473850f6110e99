// The live picture of one channel: the player and the device's stream started and stopped
// together, the stream bytes fed to the player and counted for the bit-rate figure.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "session/BitRate.h"
#include "session/DeviceSession.h"
#include "session/StreamHistory.h"

namespace platform {
class VideoWindow;
}

namespace session {
class Recorder;
}

namespace core {

class LiveView {
 public:
  LiveView();   // Player_Init
  ~LiveView();  // Player_Cleanup
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  // channel counts from 0. False when the player cannot open the window; then no stream
  // is opened. A stream that cannot be opened still gives true: the picture stays empty.
  bool Start(int32_t channel, platform::VideoWindow* window);
  void Stop();
  // The stream ended (a file played out): its last picture is completed and shown.
  void EndOfInput();
  // True when Start opened the device's stream (false: no login, or the channel cannot be
  // opened).
  bool StreamOpen() const { return stream_open_; }

  // What Heal did about the device's stream.
  enum class Healing {
    kFine,       // playing, or nothing to do
    kRestarted,  // it was lost and is opened again
    kNeedLogin,  // lost and cannot be opened again, or lost again before a single byte
                 // came: only a new login can help
  };
  // Call when told that the stream was lost, and once a second: a lost stream is opened
  // again on the same channel while the player goes on.
  Healing Heal();

  // Whether Start turns the sound on (the default) or leaves it off.
  void SetSoundEnabled(bool enabled) { sound_ = enabled; }

  // The stream sink; context is the LiveView. Runs on the device client's poll thread.
  static void OnStreamData(const uint8_t* bytes, uint32_t length, uintptr_t context);

  // Also hands every stream piece to tap (after the player), for recording the raw bytes.
  void SetStreamTap(StreamSink tap, uintptr_t context);
  // Records the channel: the recorder gets what came since the last key frame first (the
  // picture on the screen), then every piece. Null detaches; once this returns the old
  // recorder is not called any more. The recorder is told when the stream is lost.
  void SetRecorder(session::Recorder* recorder);

  // One sample; call once a second while a channel plays.
  int32_t BitRateKbps();
  // 0 normal; 1 while the picture is refused as larger than CIF; 2 while the stream's
  // pictures are refused for what they are (Refusal says why).
  int32_t Status() const;
  std::string Refusal() const;
  int32_t FrameRate() const;  // the pace of the display
  int32_t ShownRate() const;  // pictures shown in the last second: the user's "F/s"
  // Input blocks and frames waiting inside the player (see Player_GetBacklog).
  void Backlog(uint32_t* blocks, uint32_t* frames) const;
  void SetRotation(int32_t rotate);
  // The wave output's volume (both channels in one value); 0 mutes.
  void SetVolume(uint32_t volume);
  // True when the sound device could not be opened: nothing is heard.
  bool NoSound() const;

 private:
  std::atomic<int32_t> byte_count_{0};
  std::atomic<bool> got_bytes_{false};  // since the stream was opened last
  int32_t channel_ = -1;                // -1: stopped
  bool stream_open_ = false;
  bool sound_ = true;
  BitRateAverage average_;
  std::mutex tap_mutex_;  // guards tap_ and tap_context_ against the poll thread
  StreamSink tap_ = nullptr;
  uintptr_t tap_context_ = 0;
  session::Recorder* recorder_ = nullptr;
  session::StreamHistory history_;  // since the last key frame
};

}  // namespace core
