#include "tools/devsim/Content.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "tools/devsim/Audio.h"
#include "tools/devsim/Container.h"

namespace devsim {

constexpr size_t kMaxSourceBytes = size_t(256) << 20;

bool ContentLibrary::Prepare(const Config& config, std::string* error) {
  channels_.clear();
  encoded_ = 0;
  std::map<std::string, std::pair<VideoSettings, std::shared_ptr<const VideoLoop>>> loops;
  std::vector<std::string> keys(config.channel.size()), sub_keys(config.channel.size());
  subs_.clear();
  subs_.resize(config.channel.size());
  for (size_t c = 0; c < config.channel.size(); ++c) {
    auto content = std::make_unique<ChannelContent>();
    const ChannelSettings& s = config.channel[c];
    if (config.sub_width > 0 && s.source.empty()) {
      // Same pictures and sound, smaller: a test tells the two streams apart by size.
      auto sub = std::make_unique<ChannelContent>();
      sub->channel = int(c);
      sub->settings = s;
      sub->settings.width = config.sub_width;
      sub->settings.height = config.sub_height;
      sub->settings.bitrate = std::max(32000, s.bitrate / 4);
      VideoSettings v;
      v.codec = s.codec;
      v.width = config.sub_width;
      v.height = config.sub_height;
      v.fps = s.fps;
      v.gop = s.gop;
      v.bitrate = sub->settings.bitrate;
      v.channel = int(c);
      v.frames = LoopFrames(s.fps, s.gop);
      if (s.sound == Sound::kSync) v.mark_every = 2 * s.fps;
      sub_keys[c] = v.Key();
      loops.emplace(sub_keys[c], std::make_pair(v, nullptr));
      subs_[c] = std::move(sub);
    }
    content->channel = int(c);
    content->settings = s;
    if (!s.source.empty()) {
      std::ifstream in(s.source, std::ios::binary | std::ios::ate);
      if (!in) {
        *error = "cannot read --source file " + s.source;
        return false;
      }
      // Kept in memory whole; a recording of a few minutes is plenty for a loop.
      if (in.tellg() > std::streamoff(kMaxSourceBytes)) {
        *error = "--source file is larger than 256 MB: " + s.source;
        return false;
      }
      in.seekg(0);
      content->file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (content->file.empty()) {
        *error = "--source file is empty: " + s.source;
        return false;
      }
    } else {
      VideoSettings v;
      v.codec = s.codec;
      v.high = s.high;
      v.width = s.width;
      v.height = s.height;
      v.fps = s.fps;
      v.gop = s.gop;
      v.bitrate = s.bitrate;
      v.channel = int(c);
      v.frames = LoopFrames(s.fps, s.gop);
      if (s.sound == Sound::kSync) v.mark_every = 2 * s.fps;
      keys[c] = v.Key();
      loops.emplace(keys[c], std::make_pair(v, nullptr));
      // The sound loop lasts as long as the picture loop.
      int samples = v.frames * kSampleRate / s.fps;
      samples = (samples + kAudioBlock - 1) / kAudioBlock * kAudioBlock;
      content->audio = EncodeAudio(s.audio, MakeSound(s.sound, int(c), samples, 2 * kSampleRate));
    }
    channels_.push_back(std::move(content));
  }

  // Distinct settings are loaded or encoded side by side.
  std::vector<decltype(loops)::iterator> work;
  for (auto it = loops.begin(); it != loops.end(); ++it) work.push_back(it);
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::string first_error;
  const std::string cache = config.cache_dir.empty() ? DefaultCacheDir() : config.cache_dir;
  auto worker = [&]() {
    for (size_t i; (i = next.fetch_add(1)) < work.size();) {
      std::string err;
      auto loop = LoadOrEncode(work[i]->second.first, cache, &err);
      std::lock_guard<std::mutex> lock(mutex);
      if (!loop && first_error.empty()) first_error = err;
      work[i]->second.second = std::move(loop);
    }
  };
  unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), unsigned(work.size())));
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < n; ++i) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  if (!first_error.empty()) {
    *error = first_error;
    return false;
  }
  encoded_ = int(loops.size());
  for (size_t c = 0; c < channels_.size(); ++c) {
    if (!keys[c].empty()) channels_[c]->video = loops[keys[c]].second;
    if (subs_[c]) {
      subs_[c]->video = loops[sub_keys[c]].second;
      subs_[c]->audio = channels_[c]->audio;
    }
  }
  return true;
}

const ChannelContent* ContentLibrary::Get(int channel, int stream_type) const {
  if (stream_type == 2 && channel >= 0 && size_t(channel) < subs_.size() && subs_[size_t(channel)])
    return subs_[size_t(channel)].get();
  return Get(channel);
}

const ChannelContent* ContentLibrary::Get(int channel) const {
  if (channel < 0 || size_t(channel) >= channels_.size()) return nullptr;
  return channels_[size_t(channel)].get();
}

ChannelFeed::ChannelFeed(const ChannelContent* content, int64_t start_ms, bool join_live)
    : content_(content), start_ms_(start_ms) {
  // At 25 fps and 50 frames, a start at 3000 ms is frame 75, so the feed begins at position 25.
  if (join_live && content_->video && start_ms > 0)
    loop_pos_ = size_t(start_ms * content_->settings.fps / 1000) % content_->video->frames.size();
}

int64_t ChannelFeed::VideoDue() const {
  // Computed from the count, not by adding a rounded interval, so errors do not build up: at 30
  // fps the offsets are 33, 66 and 100 ms.
  return start_ms_ + video_count_ * 1000 / content_->settings.fps;
}

int64_t ChannelFeed::AudioDue() const {
  // The largest time makes the video win every comparison when there is no sound.
  if (content_->audio.empty()) return INT64_MAX;
  return start_ms_ + audio_count_ * kAudioBlock * 1000 / kSampleRate;
}

int64_t ChannelFeed::next_due() const {
  // A prepared file goes out in 40 ms slices, like the sound.
  if (!content_->video) return start_ms_ + video_count_ * 40;
  return std::min(VideoDue(), AudioDue());
}

uint32_t ChannelFeed::DateTime() {
  std::time_t now = std::time(nullptr);
  // The local time is converted again only when the second changes; the initial -1 forces the
  // first conversion.
  if (now != clock_second_) {
    std::tm t{};
    localtime_r(&now, &t);
    date_time_ = PackDateTime(t);
    clock_second_ = now;
  }
  return date_time_;
}

Unit ChannelFeed::Produce(std::vector<uint8_t>* out, bool raw) {
  Unit unit;
  const ChannelSettings& s = content_->settings;
  if (!content_->video) {
    const auto& file = content_->file;
    const int64_t rate = s.source_rate;
    // The difference of two running totals spreads the remainder: a rate of 30 gives slices of 1,
    // 1, 1, 1 and 2 bytes, and 25 slices add up to the rate.
    size_t bytes = size_t((video_count_ + 1) * rate / 25 - video_count_ * rate / 25);
    ++video_count_;
    // Wraps as often as needed when the file is shorter than a slice. The file must not be empty,
    // which Prepare ensures.
    while (bytes > 0) {
      size_t n = std::min(bytes, file.size() - file_pos_);
      out->insert(out->end(), file.begin() + std::ptrdiff_t(file_pos_),
                  file.begin() + std::ptrdiff_t(file_pos_ + n));
      file_pos_ = (file_pos_ + n) % file.size();
      bytes -= n;
    }
    return unit;
  }
  const bool sync = s.sound == Sound::kSync;
  // On a tie the video goes first, so a stream opens with a picture.
  if (AudioDue() < VideoDue()) {
    const auto& audio = content_->audio;
    unit.due_ms = AudioDue();
    unit.mark = sync && audio_pos_ % (2 * kSampleRate) == 0;
    const uint8_t* block = audio.data() + audio_pos_;
    audio_pos_ = (audio_pos_ + kAudioBlock) % audio.size();
    ++audio_count_;
    // Position and count have already advanced, so a raw reader's pacing passes over the sound
    // without stalling on it.
    if (raw) return unit;
    const uint8_t number = AudioCodecNumber(s.audio);
    if (s.format == StreamFormat::kZkav)
      WriteZkavAudio(out, block, kAudioBlock, number, audio_seq_++, DateTime());
    else
      WriteStartCodeAudio(out, block, kAudioBlock, number);
    return unit;
  }
  const VideoLoop& loop = *content_->video;
  unit.due_ms = VideoDue();
  unit.mark = sync && loop_pos_ % size_t(2 * s.fps) == 0;
  const EncodedFrame& frame = loop.frames[loop_pos_];
  loop_pos_ = (loop_pos_ + 1) % loop.frames.size();
  ++video_count_;
  VideoUnit v;
  v.data = frame.data.data();
  v.size = frame.data.size();
  v.key = frame.key;
  v.codec = s.codec;
  v.width = s.width;
  v.height = s.height;
  v.fps = s.fps;
  unit.video = true;
  unit.key = frame.key;
  unit.seq = video_seq_++;
  if (raw)
    out->insert(out->end(), frame.data.begin(), frame.data.end());
  else if (s.format == StreamFormat::kZkav)
    WriteZkavVideo(out, v, unit.seq, DateTime());
  else
    WriteStartCodeVideo(out, v, counter_++, DateTime());
  return unit;
}

void ChannelFeed::Restart(int64_t now) {
  // The counts belong to start_ms_ and must be reset with it, or the due times would jump ahead.
  start_ms_ = now;
  video_count_ = 0;
  audio_count_ = 0;
  if (!content_->video) return;
  // The search ends only because the loop contains a key frame.
  const auto& frames = content_->video->frames;
  while (!frames[loop_pos_].key) loop_pos_ = (loop_pos_ + 1) % frames.size();
}

}  // namespace devsim
