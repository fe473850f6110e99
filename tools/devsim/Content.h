// What each channel streams: loops encoded once per distinct setting, replayed with fresh
// sequence numbers and times by one feed per open stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/Options.h"
#include "tools/devsim/Video.h"

namespace devsim {

constexpr int kAudioBlock = 320;  // samples per audio frame: 40 ms at 8000 Hz

struct ChannelContent {
  int channel = 0;
  ChannelSettings settings;
  std::shared_ptr<const VideoLoop> video;  // null for a --source channel
  std::vector<uint8_t> audio;              // encoded sound loop; empty: no sound
  std::vector<uint8_t> file;               // --source bytes
};

class ContentLibrary {
 public:
  // Loads or encodes every channel's loop, distinct settings side by side on threads.
  bool Prepare(const Config& config, std::string* error);
  const ChannelContent* Get(int channel) const;
  // What a stream of the channel sends for the stream type asked for.
  const ChannelContent* Get(int channel, int stream_type) const;
  int encoded() const { return encoded_; }

 private:
  std::vector<std::unique_ptr<ChannelContent>> channels_;
  std::vector<std::unique_ptr<ChannelContent>> subs_;  // per channel; null: none
  int encoded_ = 0;
};

struct Unit {
  bool video = false;
  bool key = false;
  uint32_t seq = 0;  // the video frame's sequence number
  bool mark = false;  // a sync mark: the white picture or the start of its beep
  int64_t due_ms = 0;  // when it was due: its capture time on the simulator's clock
};

class ChannelFeed {
 public:
  // join_live: begin where a loop running since the clock's zero would be, not on a key frame.
  ChannelFeed(const ChannelContent* content, int64_t start_ms, bool join_live = false);
  // Monotonic time in ms at which the next unit is due.
  int64_t next_due() const;
  // Appends the next unit, in the channel's format, to *out. raw: the video payload alone,
  // and nothing for sound.
  Unit Produce(std::vector<uint8_t>* out, bool raw = false);
  // Goes on from the next key frame at `now`: after falling behind, the reader stays
  // decodable and the numbering stays continuous.
  void Restart(int64_t now);

 private:
  int64_t VideoDue() const;
  int64_t AudioDue() const;
  uint32_t DateTime();

  const ChannelContent* content_;
  int64_t start_ms_;
  int64_t video_count_ = 0;  // units since start_ms_
  int64_t audio_count_ = 0;
  size_t loop_pos_ = 0;   // next frame of the video loop
  size_t audio_pos_ = 0;  // next byte of the sound loop
  size_t file_pos_ = 0;
  uint32_t video_seq_ = 1;
  uint32_t audio_seq_ = 1;
  uint8_t counter_ = 1;
  int64_t clock_second_ = -1;
  uint32_t date_time_ = 0;
};

}  // namespace devsim
