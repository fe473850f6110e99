// The recorder of both programs: what one live channel receives, written to a file on a
// thread of the recorder's own. The network thread only copies into a bounded queue and
// never waits (a full queue drops, and the file goes on at the next key frame); the writer
// takes what waits five times a second, so it adds no wake-up per piece.
//
// Formats: Matroska (the default; the recorder cuts the channel's stream with the player's
// stream parser, times the frames by RecordTimeline's rules, and MatroskaWriter writes
// them), or the channel's bytes as they came (".stream", which `tarvo-cli play` reads).
//
// Files: one named file, or segments in a folder named SegmentName(device, channel, time)
// with a new one at the first key frame after each period, and an optional cap that
// removes the oldest of Tarvo's own recordings there. Every file is made new (never over
// another, never through a link) with mode 0600. A recording in which no picture was
// written leaves no file behind and says so.
//
// Across a lost stream the file goes on: OnStreamLost marks the gap, the status says the
// recording is paused, and the next key frame resumes it at its capture time, so the
// file keeps the real length. A full disk stops the recording with a message; what was
// written plays.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/MatroskaWriter.h"
#include "session/RecordFiles.h"
#include "session/RecordingTap.h"

namespace session {

inline constexpr const char kTextRecording[] = "Recording";
inline constexpr const char kTextRecordPaused[] = "Recording paused: the stream is lost.";
inline constexpr const char kTextRecordResumed[] = "Recording resumed.";
inline constexpr const char kTextRecordDiskFull[] = "Recording stopped: the disk is full.";
inline constexpr const char kTextRecordNothing[] = "Nothing was recorded: no picture came.";

enum class RecordFormat { kMatroska, kStream };

struct RecordOptions {
  RecordFormat format = RecordFormat::kMatroska;
  std::string path;     // one file; when empty, files named SegmentName in folder
  std::string folder;
  std::string device;   // the names' device part
  int32_t channel = 1;  // the names' channel, from 1
  int32_t segment_seconds = 0;  // > 0: a new file at the first key frame after each period
  RecordCap cap;                // folder only
};

// A frame already cut, with its time (cameras by URL).
struct RecordFrame {
  bool video = true;
  MediaCodec codec = MediaCodec::kNone;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  bool key = false;
  int64_t pts_us = INT64_MIN;  // INT64_MIN: unknown
  const uint8_t* extradata = nullptr;
  uint32_t extradata_size = 0;
  uint32_t width = 0, height = 0, sample_rate = 0, channels = 0;
};

class Recorder : public RecordingTap {
 public:
  enum class State {
    kIdle,          // not started
    kWaiting,       // started; waiting for the first key frame
    kRecording,
    kPaused,        // the stream was lost
    kStopped,
    kDiskFull,
    kFailed,
  };
  struct Status {
    State state = State::kIdle;
    std::string text;       // what the status line says about the recording
    std::string file;       // the file being (or last) written
    int32_t files = 0;      // files made so far
    uint64_t bytes = 0;     // written, all files
    uint64_t pictures = 0;  // written, all files
    int64_t duration_us = 0;  // of all files
    uint64_t dropped = 0;   // stream pieces the queue had no room for
  };

  // now: wall-clock time for the segments' names and the cap (injected for tests).
  explicit Recorder(RecordOptions options, std::function<std::time_t()> now = nullptr);
  ~Recorder() override;  // Stop
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Makes the first file at once, so that a name that exists or is a link is refused
  // before anything is recorded, and starts the writer thread. False with *error.
  bool Start(std::string* error);

  // On the network thread; never waits. The bytes a channel kept since its last key frame
  // (its history) come first through OnHistory: the file starts at the last key frame in
  // them, which is the picture on the screen when the recording began.
  void OnHistory(const uint8_t* bytes, uint32_t count) override;
  void OnStreamBytes(const uint8_t* bytes, uint32_t count) override;
  void OnStreamFrame(const RecordFrame& frame);
  void OnStreamFrame(const PLAYER_FRAME& frame) override;
  // The channel's stream was lost (it will be reopened): a gap follows.
  void OnStreamLost() override;

  // Writes out what is queued and closes. The final status: kStopped, or kDiskFull or
  // kFailed with the reason; text is kTextRecordNothing when no picture was written.
  Status Stop();
  Status GetStatus() const;

  // The most a queue holds before pieces are dropped.
  static constexpr size_t kQueueBytes = 16u << 20;

 private:
  struct Item;
  struct Writer;
  void Push(Item item);
  void Run();

  const RecordOptions options_;
  std::function<std::time_t()> now_;
  std::unique_ptr<Writer> writer_;  // used on the thread alone, after Start

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Item> queue_;
  size_t queued_bytes_ = 0;
  bool dropping_ = false;
  bool urgent_ = false;  // the writer should look now
  bool stopping_ = false;
  bool accepting_ = false;
  Status status_;
  std::thread thread_;
};

}  // namespace session
