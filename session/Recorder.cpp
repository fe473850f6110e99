/*
 * Takes bytes or ready-cut frames on the caller's thread, copies them into a bounded queue, and
 * has one writer thread turn them into files. Push and the OnStream calls fill the queue under the
 * mutex; Run swaps the whole queue out and hands each item to Writer::Handle without the lock. For
 * Matroska, channel bytes go through the parser and Frame, camera frames through CutFrame, and
 * both meet in Picture and Sound, which open, split and fill the files. Writer state needs no lock
 * while the thread runs, but the status is shared, so Writer locks for it. Start comes before any
 * data, and Stop drains the queue.
 */
#include "session/Recorder.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/UserFile.h"
#include "player/stream/StreamParser.h"
#include "session/RecordTimeline.h"

namespace session {

namespace {

// The first file waits this long for the sound's first packet, to know whether it has a
// sound track; pictures are held meanwhile.
constexpr int64_t kSoundWaitUs = 1000000;
// Held pictures over this size open the first file before the wait is up, so a heavy stream cannot
// grow memory for the whole second.
constexpr size_t kPendingBytes = 8u << 20;
// Pieces of the queue grow up to this before a new one is begun.
constexpr size_t kPieceBytes = 256u << 10;
// The writer looks at the queue this often, or when this much waits.
constexpr std::chrono::milliseconds kLookEvery{200};
// An eighth of kQueueBytes: the writer is woken with 14 MB of room still left for what arrives
// while it gets going.
constexpr size_t kWakeBytes = 2u << 20;

// kNone means the recorder cannot store the codec; Frame then leaves out the key frame that
// carries it.
MediaCodec VideoCodecOf(uint32_t code) {
  switch (code) {
    case kCodecH264:
    case kCodecH264Alt: return MediaCodec::kH264;
    case kCodecMpeg4:
    case kCodecSecondKey: return MediaCodec::kMpeg4;
    case kCodecH265: return MediaCodec::kH265;
    case kCodecMjpeg: return MediaCodec::kMjpeg;
    default: return MediaCodec::kNone;
  }
}

MediaCodec AudioCodecOf(uint32_t code) {
  switch (code) {
    case kAudioG711ALaw: return MediaCodec::kAlaw;
    case kAudioG711ULaw: return MediaCodec::kUlaw;
    case kAudioPcm8:
    case kAudioPcm8Alt: return MediaCodec::kPcmU8;
    case kAudioAviPcm: return MediaCodec::kPcmS16;
    default: return MediaCodec::kNone;
  }
}

// Size of one sample of one channel. 0 marks a codec whose length cannot be counted this way, and
// Frame tests for it before dividing by the result.
uint32_t BytesPerSample(MediaCodec c) {
  switch (c) {
    case MediaCodec::kAlaw:
    case MediaCodec::kUlaw:
    case MediaCodec::kPcmU8: return 1;
    case MediaCodec::kPcmS16: return 2;
    default: return 0;
  }
}

std::string Extension(RecordFormat f) { return f == RecordFormat::kMatroska ? "mkv" : "stream"; }

// An empty folder gives a name relative to the working directory; a folder that already ends in a
// slash gets no second one.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// "name.mkv" -> "name-2.mkv": the next file of a one-file recording whose format changed.
std::string Numbered(const std::string& path, int n) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, not to an extension: "/a.b/rec" with 2
  // becomes "/a.b/rec-2", not "/a-2.b/rec".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path + "-" + std::to_string(n);
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

}  // namespace

// One entry of the queue, owning copies of its bytes so that the caller's buffers may go as soon
// as the call returns. kLost comes from OnStreamLost; kGap is put in by Push where pieces were
// dropped. The default kind, kBytes, is relied on by OnStreamBytes.
struct Recorder::Item {
  enum Kind { kBytes, kHistory, kFrame, kLost, kGap } kind = kBytes;
  std::vector<uint8_t> data;
  std::vector<uint8_t> extradata;
  RecordFrame frame;  // kFrame; its pointers are not used
};

// Everything the writer thread owns.
struct Recorder::Writer {
  Recorder* owner;
  // Refers to the recorder's own options_, which is const and outlives the writer.
  const RecordOptions& options;
  int first_fd = -1;         // made by Start
  std::string first_path;

  std::vector<uint8_t> area = std::vector<uint8_t>(kReassemblyAreaSize);
  // Built on area's memory, so area must stay declared before it and must not be resized
  // afterwards.
  StreamParser parser{area.data()};
  RecordTimeline timeline;
  // Set at the start and wherever data is missing; Picture drops pictures until a key frame clears
  // it, since the others need earlier pictures to decode.
  bool need_key = true;
  bool resuming = false;  // lost: sound waits for the picture that resumes
  int keys_to_skip = 0;  // history: key frames before the last one

  MatroskaWriter mkv;
  std::FILE* raw = nullptr;  // the ".stream" format
  std::string path;
  std::string name;          // in the folder
  int32_t files = 0;
  bool file_open = false;
  // video is also set before the first file opens, while pictures are held; pictures that are not
  // key frames take their format from it.
  TrackFormat video, audio;  // of the open file
  TrackFormat last_audio;    // the sound seen last; the next file has it from its start
  bool audio_changed = false;
  int64_t segment_start = 0;
  int64_t written_before = 0;  // duration of the files already closed
  uint64_t bytes_before = 0, pictures_before = 0;
  bool stopped = false;  // full disk or failure: nothing more is written

  struct Pending {
    bool video;
    std::vector<uint8_t> data;
    bool key;
    int64_t t;
  };
  // Pictures, and at most the one sound packet that ends the wait, held before the first file. Not
  // empty means the wait is on, and Picture and Sound both test for that.
  std::vector<Pending> pending;
  size_t pending_bytes = 0;
  bool sound_seen = false;

  // URL cameras: their own times, from the first key frame on.
  int64_t frame_origin = INT64_MIN;
  int64_t last_frame_picture = 0;  // given to a later picture that comes without a time
  // libavformat gives the first picture of an RTSP session no time: a first key frame
  // without one waits here, with what follows it, for two timed pictures, and is put one
  // picture step before the first of them.
  std::vector<Item> untimed;
  static constexpr size_t kUntimedMost = 200;

  Writer(Recorder* r, const RecordOptions& o) : owner(r), options(o) {}

  // Takes the recorder's mutex, which is not recursive, so nothing here that calls it, Fail
  // included, may hold that mutex.
  void SetStatus(State state, const std::string& text) {
    std::lock_guard<std::mutex> lock(owner->mutex_);
    owner->status_.state = state;
    owner->status_.text = text;
  }
  // Publishes closed files plus the open one. CloseFile clears file_open when it moves the open
  // file's figures into the totals, so nothing is counted twice. For the stream format only the
  // name and file count are set here; RawBytes adds up the bytes.
  void Figures() {
    std::lock_guard<std::mutex> lock(owner->mutex_);
    Status& s = owner->status_;
    s.file = path;
    s.files = files;
    if (options.format == RecordFormat::kMatroska) {
      s.bytes = bytes_before + (file_open ? mkv.Bytes() : 0);
      s.pictures = pictures_before + (file_open ? mkv.VideoFrames() : 0);
      s.duration_us = written_before + (file_open ? mkv.DurationUs() : 0);
    }
  }

  // Ends the recording for good. stopped is set before CloseFile because CloseFile calls Fail when
  // closing goes wrong; with the flag set it does not, so the two cannot call each other in a loop
  // and the first reason is the one told.
  void Fail(MatroskaWriter::Result r, const std::string& why) {
    stopped = true;
    const bool full = r == MatroskaWriter::Result::kDiskFull || why == "the disk is full";
    CloseFile();
    SetStatus(full ? State::kDiskFull : State::kFailed,
              full ? std::string(kTextRecordDiskFull) : "Recording stopped: " + why);
  }

  // A new file for the next segment, or the first; -1 with the reason told.
  int MakeFile() {
    std::string error;
    // The file Start made is used up first; clearing first_fd hands the descriptor on and tells
    // Finish that it is no longer unused.
    if (first_fd >= 0) {
      const int fd = first_fd;
      first_fd = -1;
      path = first_path;
      return fd;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate;
      if (!options.path.empty()) {
        // With one file made, "rec.mkv" is followed by "rec-2.mkv"; if that exists, the next
        // attempt tries "rec-3.mkv".
        candidate = Numbered(options.path, files + 1 + attempt);
      } else {
        name = SegmentName(options.device, options.channel, owner->now_(),
                           Extension(options.format), attempt);
        candidate = Join(options.folder, name);
      }
      const int fd = platform::CreateUserFile(candidate, &error);
      if (fd >= 0) {
        path = candidate;
        return fd;
      }
      // Only a name already taken is worth another attempt. errno must still be the one from
      // CreateUserFile, so nothing may be called in between.
      if (errno != EEXIST) break;
    }
    Fail(MatroskaWriter::Result::kFailed, error);
    return -1;
  }

  void AfterNewFile() {
    ++files;
    if (options.path.empty() && options.cap.Any())
      ApplyCap(options.folder, options.cap, owner->now_(), name);
  }

  // Closes whichever format is open and does nothing when none is, so Fail and Finish may both
  // call it. The figures are read before the Matroska file is closed and added to the totals of
  // earlier files.
  void CloseFile() {
    if (raw) {
      std::fclose(raw);
      raw = nullptr;
    }
    if (!file_open) return;
    file_open = false;
    const uint64_t pictures = mkv.VideoFrames();
    const int64_t duration = mkv.DurationUs();
    const uint64_t bytes = mkv.Bytes();
    const MatroskaWriter::Result r = mkv.Close();
    bytes_before += bytes;
    pictures_before += pictures;
    written_before += duration;
    if (pictures == 0) ::unlink(path.c_str());  // made by us, and nothing in it
    if (r != MatroskaWriter::Result::kOk && !stopped) Fail(r, mkv.Error());
  }

  // Opens the next Matroska file with both track formats fixed; a later change of either needs a
  // new file. t is the time of its first picture, and the segment period counts from there. On
  // false, Fail has already told the reason and stopped the writer.
  bool OpenFile(const TrackFormat& v, const TrackFormat& a, int64_t t) {
    const int fd = MakeFile();
    if (fd < 0) return false;
    if (!mkv.Open(fd, v, a)) {
      Fail(MatroskaWriter::Result::kFailed, mkv.Error());
      return false;
    }
    video = v;
    audio = a;
    audio_changed = false;
    file_open = true;
    segment_start = t;
    AfterNewFile();
    return true;
  }

  // --- Matroska: pictures and sound with their times ---

  void Picture(const TrackFormat& v, const uint8_t* data, uint32_t size, bool key, int64_t t) {
    if (stopped) return;
    if (need_key && !key) return;
    if (key) need_key = false;
    if (!pending.empty()) {
      Hold(true, data, size, key, t);
      if (t - pending.front().t >= kSoundWaitUs || pending_bytes > kPendingBytes) Release();
      return;
    }
    if (file_open && key) {
      // With 60-second segments begun at 0, a key frame at 58000000 stays in the file and one at
      // 61000000 starts a new file, whose own period ends at 121000000. The cast matters: in 32
      // bits the product overflows from 2148 seconds on.
      const bool period = options.segment_seconds > 0 &&
                          t - segment_start >= int64_t(options.segment_seconds) * 1000000;
      if (period || !(v == video) || audio_changed) {
        CloseFile();
        if (stopped) return;
      }
    }
    if (!file_open) {
      if (!key) return;
      // If sound came before this key frame its format is known already, and the file opens at
      // once without holding anything.
      if (files == 0 && !sound_seen) {
        // The first file: pictures wait a moment until the sound shows whether it has one.
        video = v;
        // video had to be set before this: the pictures that follow take their format from it, and
        // Release opens the file with it.
        Hold(true, data, size, key, t);
        return;
      }
      if (!OpenFile(v, last_audio, t)) return;
    }
    const MatroskaWriter::Result r = mkv.WriteVideo(data, size, key, t);
    if (r != MatroskaWriter::Result::kOk) return Fail(r, mkv.Error());
    Resumed();
  }

  // Writes sound only in the format the open file was made with. After a change, packets are left
  // out until the next key frame opens a file with last_audio. The same happens when a file was
  // opened without sound because the first packet came after the wait.
  void Sound(const TrackFormat& a, const uint8_t* data, uint32_t size, int64_t t) {
    if (stopped) return;
    if (!(a == last_audio)) {
      if (file_open && !(a == audio)) audio_changed = true;  // a new file at the next key frame
      last_audio = a;
    }
    if (!pending.empty()) {
      // The sound's format is known now, so the wait ends here, however short it was.
      sound_seen = true;
      Hold(false, data, size, true, t);
      Release();
      return;
    }
    sound_seen = true;
    if (!file_open || !(a == audio)) return;
    const MatroskaWriter::Result r = mkv.WriteAudio(data, size, t);
    if (r != MatroskaWriter::Result::kOk) Fail(r, mkv.Error());
  }

  // Copies the bytes, since a queue item's data is gone once its batch has been handled.
  void Hold(bool is_video, const uint8_t* data, uint32_t size, bool key, int64_t t) {
    pending.push_back({is_video, std::vector<uint8_t>(data, data + size), key, t});
    pending_bytes += size;
  }

  // The first file opens with the sound known (or known to be missing), and takes what
  // was held.
  void Release() {
    std::vector<Pending> held;
    held.swap(pending);
    pending_bytes = 0;
    if (!OpenFile(video, last_audio, held.front().t)) return;
    for (const Pending& p : held) {
      const MatroskaWriter::Result r =
          p.video ? mkv.WriteVideo(p.data.data(), uint32_t(p.data.size()), p.key, p.t)
                  : (audio == last_audio ? mkv.WriteAudio(p.data.data(), uint32_t(p.data.size()), p.t)
                                         : MatroskaWriter::Result::kOk);
      if (r != MatroskaWriter::Result::kOk) return Fail(r, mkv.Error());
    }
    Resumed();
  }

  // Called after every successful write, but it changes only a waiting or paused state, so a
  // failure or a running recording keeps its status.
  void Resumed() {
    std::lock_guard<std::mutex> lock(owner->mutex_);
    State& s = owner->status_.state;
    if (s == State::kPaused) {
      s = State::kRecording;
      owner->status_.text = kTextRecordResumed;
    } else if (s == State::kWaiting) {
      s = State::kRecording;
      owner->status_.text = kTextRecording;
    }
  }

  // --- the channel's stream, cut by the player's parser ---

  void Frame(const FrameInfo& f) {
    if (f.frame_type == kFrameVideo) {
      const bool key = f.video_kind == kVideoKey;
      // With three key frames counted, the first leaves 2 and the second 1, and both are dropped
      // with all that follows them; the third leaves 0 and is recorded.
      if (keys_to_skip > 0) {
        if (key) --keys_to_skip;
        if (keys_to_skip > 0 || !key) return;
      }
      // The timeline begins at a key frame, and after a loss it goes on at one; pictures before
      // that must not move its clock.
      if (!timeline.Started() && !key) return;
      if (resuming && !key) return;
      resuming = false;
      const int64_t t = timeline.Picture(
          CaptureSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second), key ? f.frame_rate : 0);
      // The empty picture has already been given its time above, so the timeline still moves on
      // although nothing is written.
      if (f.payload_length == 0) {
        need_key = true;  // what follows would not decode
        return;
      }
      TrackFormat v = video;
      if (key) {
        v = TrackFormat{};
        v.codec = VideoCodecOf(f.codec);
        v.width = f.width;
        v.height = f.height;
        if (v.codec == MediaCodec::kNone) return;
      } else if (video.codec == MediaCodec::kNone) {
        return;
      }
      Picture(v, f.payload, f.payload_length, key, t);
    } else if (f.frame_type == kFrameAudio && f.payload_length > 0) {
      if (keys_to_skip > 0 || !timeline.Started() || resuming) return;
      TrackFormat a;
      a.codec = AudioCodecOf(f.codec);
      a.sample_rate = f.sample_rate;
      a.channels = f.channels ? f.channels : 1;
      // Bytes for one moment of sound over all channels: 16-bit stereo gives 4, so 640 bytes are
      // 160 samples, or 20 ms at 8000 Hz. The timeline gets this count to work out the packet's
      // time.
      const uint32_t per = BytesPerSample(a.codec) * a.channels;
      if (per == 0 || a.sample_rate == 0) return;
      const int64_t t = timeline.Sound(f.payload_length / per, a.sample_rate);
      if (t == INT64_MIN) return;
      Sound(a, f.payload, f.payload_length, t);
    }
  }

  void Bytes(const std::vector<uint8_t>& data) {
    if (parser.Input(data.data(), uint32_t(data.size())) != 0) return;
    while (const FrameInfo* f = parser.NextFrame()) Frame(*f);
  }

  // The history: the file starts at its last key frame.
  void History(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> scratch(kReassemblyAreaSize);
    StreamParser count(scratch.data());
    int keys = 0;
    if (count.Input(data.data(), uint32_t(data.size())) == 0) {
      while (const FrameInfo* f = count.NextFrame())
        if (f->frame_type == kFrameVideo && f->video_kind == kVideoKey && f->payload_length > 0) ++keys;
    }
    keys_to_skip = keys > 0 ? keys : 0;  // reaches 0 at the last key frame
    Bytes(data);
    // Anything left of the count must not make Frame skip live pictures.
    keys_to_skip = 0;
  }

  // Drops everything half done: frames waiting for a time, pictures held for the first file, and
  // the parser's partial data. An open file stays open and takes the next key frame. frame_origin
  // is kept, so camera times after the loss still count from the same zero.
  void Lost() {
    untimed.clear();
    parser.Reset();
    timeline.Resume();
    need_key = true;
    resuming = true;
    pending.clear();
    pending_bytes = 0;
    std::lock_guard<std::mutex> lock(owner->mutex_);
    if (owner->status_.state == State::kRecording || owner->status_.state == State::kWaiting) {
      owner->status_.state = State::kPaused;
      owner->status_.text = kTextRecordPaused;
    }
  }

  // A hole from a full queue, not a lost stream: the parser must not join bytes across it and
  // pictures wait for a key frame, but the timeline, the sound and the status go on.
  void Gap() {
    parser.Reset();
    need_key = true;
  }

  // Turns camera times into times from zero. The first timed key frame sets the origin: with
  // 500000, sound at 480000 is dropped and sound at 540000 is written at 40000. Until then, a key
  // frame without a time sends it and what follows through WaitForTime.
  void CutFrame(const Item& item) {
    const RecordFrame& f = item.frame;
    if (frame_origin == INT64_MIN && (!untimed.empty() || (f.video && f.key && f.pts_us == INT64_MIN))) {
      return WaitForTime(item);
    }
    if (f.video) {
      if (frame_origin == INT64_MIN) {
        if (!f.key || f.pts_us == INT64_MIN) return;
        frame_origin = f.pts_us;
      }
      TrackFormat v;
      v.codec = f.codec;
      v.width = f.width;
      v.height = f.height;
      v.extradata = item.extradata;
      if (!IsVideoCodec(v.codec)) return;
      if (!f.key) v = video;  // only key frames may change the format
      // A picture without a time repeats the time of the one before it.
      const int64_t t = f.pts_us == INT64_MIN ? last_frame_picture : f.pts_us - frame_origin;
      last_frame_picture = t;
      Picture(v, item.data.data(), uint32_t(item.data.size()), f.key, t);
    } else {
      if (frame_origin == INT64_MIN || f.pts_us == INT64_MIN || f.pts_us < frame_origin) return;
      TrackFormat a;
      a.codec = f.codec;
      a.sample_rate = f.sample_rate;
      a.channels = f.channels ? f.channels : 1;
      a.extradata = item.extradata;
      if (a.codec == MediaCodec::kNone || IsVideoCodec(a.codec)) return;
      Sound(a, item.data.data(), uint32_t(item.data.size()), f.pts_us - frame_origin);
    }
  }

  // Collects frames until two pictures have times, then gives the waiting key frame a time and
  // sends all of them back through CutFrame. The list begins with an untimed key frame, and a
  // newer one starts it afresh.
  void WaitForTime(const Item& item) {
    if (item.frame.video && item.frame.key && item.frame.pts_us == INT64_MIN) untimed.clear();
    if (untimed.size() >= kUntimedMost) {
      untimed.clear();  // no times come: the file starts at a timed key frame
      // This does not come back here: the list is empty now, and an untimed key frame would have
      // emptied it before the limit was tested.
      return CutFrame(item);
    }
    untimed.push_back(item);
    int64_t first = INT64_MIN, second = INT64_MIN;
    for (const Item& u : untimed) {
      if (!u.frame.video || u.frame.pts_us == INT64_MIN) continue;
      if (first == INT64_MIN) first = u.frame.pts_us;
      else if (second == INT64_MIN) second = u.frame.pts_us;
    }
    if (second == INT64_MIN) return;
    int64_t step = second - first;
    // Two times out of order, or more than a second apart, say nothing useful about the picture
    // step, so 40 ms is taken.
    if (step <= 0 || step > 1000000) step = 40000;
    std::vector<Item> held;
    held.swap(untimed);
    // With timed pictures at 80000 and 120000 the step is 40000, so the key frame gets 40000.
    // CutFrame makes that the origin, and the three pictures land at 0, 40000 and 80000.
    held.front().frame.pts_us = first - step;
    for (const Item& u : held) CutFrame(u);
  }

  // --- the ".stream" format: the bytes as they came ---

  void RawBytes(const std::vector<uint8_t>& data) {
    if (stopped) return;
    if (!raw) {
      const int fd = MakeFile();
      if (fd < 0) return;
      raw = ::fdopen(fd, "wb");
      if (!raw) {
        ::close(fd);
        return Fail(MatroskaWriter::Result::kFailed, std::strerror(errno));
      }
      AfterNewFile();
      Resumed();
    }
    if (std::fwrite(data.data(), 1, data.size(), raw) != data.size()) {
      // Kept before other calls can change errno. A used-up quota counts as a full disk.
      const int e = errno;
      return Fail(e == ENOSPC || e == EDQUOT ? MatroskaWriter::Result::kDiskFull
                                             : MatroskaWriter::Result::kFailed,
                  e == ENOSPC || e == EDQUOT ? "the disk is full" : std::strerror(e));
    }
    std::lock_guard<std::mutex> lock(owner->mutex_);
    owner->status_.bytes += data.size();
    owner->status_.file = path;
    owner->status_.files = files;
  }

  void Handle(const Item& item) {
    if (options.format == RecordFormat::kStream) {
      // The other kinds carry no channel bytes, so in this format a loss or gap leaves no mark in
      // the file and does not change the status.
      if (item.kind == Item::kBytes || item.kind == Item::kHistory) RawBytes(item.data);
      return;
    }
    switch (item.kind) {
      case Item::kBytes: Bytes(item.data); break;
      case Item::kHistory: History(item.data); break;
      case Item::kFrame: CutFrame(item); break;
      case Item::kLost: Lost(); break;
      case Item::kGap: Gap(); break;
    }
    Figures();
  }

  // Runs on the writer thread after the last batch. Pictures still held are written first, so a
  // recording stopped within the first second keeps them, without a sound track if no sound came.
  void Finish() {
    if (!pending.empty() && !stopped) Release();
    if (raw && !stopped) {
      // fwrite may have left the tail in a buffer, so a full disk can show for the first time
      // here.
      if (std::fflush(raw) != 0 || ::fdatasync(fileno(raw)) != 0) {
        if (errno == ENOSPC || errno == EDQUOT) Fail(MatroskaWriter::Result::kDiskFull, "the disk is full");
      }
    }
    CloseFile();
    Figures();
    if (first_fd >= 0) {  // nothing ever came: the file made at Start goes again
      ::close(first_fd);
      ::unlink(first_path.c_str());
      first_fd = -1;
    }
    if (raw) std::fclose(raw);
    raw = nullptr;
  }
};

Recorder::Recorder(RecordOptions options, std::function<std::time_t()> now)
    : options_(std::move(options)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::time(nullptr); };
}

// The thread must be joined before the members it uses are destroyed; destroying a joinable
// std::thread would end the program.
Recorder::~Recorder() { Stop(); }

// Checks the options, makes the first file, then resets the status and starts the thread, in that
// order: a refusal leaves the recorder as it was, and the thread finds writer_ and the status
// ready.
bool Recorder::Start(std::string* error) {
  if (thread_.joinable() || writer_) {
    if (error) *error = "the recording runs already";
    return false;
  }
  if (options_.segment_seconds > 0 && options_.format != RecordFormat::kMatroska) {
    if (error) *error = "segments are made in the Matroska format only";
    return false;
  }
  if (options_.path.empty()) {
    struct stat st {};
    if (stat(options_.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (error) *error = options_.folder + " is not a folder";
      return false;
    }
  }
  auto writer = std::make_unique<Writer>(this, options_);
  std::string why;
  std::string path = options_.path;
  for (int attempt = 0; attempt < 100 && writer->first_fd < 0; ++attempt) {
    if (options_.path.empty()) {
      writer->name = SegmentName(options_.device, options_.channel, now_(), Extension(options_.format), attempt);
      path = Join(options_.folder, writer->name);
    }
    writer->first_fd = platform::CreateUserFile(path, &why);
    // A fixed path gets a single try, so an existing file is reported and not numbered. Folder
    // names go on to the next attempt while the name is taken.
    if (writer->first_fd < 0 && (errno != EEXIST || !options_.path.empty())) break;
  }
  if (writer->first_fd < 0) {
    if (error) *error = why;
    return false;
  }
  writer->first_path = path;
  writer_ = std::move(writer);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = Status{};
    status_.state = State::kWaiting;
    status_.file = path;
    accepting_ = true;
    stopping_ = false;
  }
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "recorder");
    Run();
  });
  return true;
}

// Puts one item in the queue, or drops it whole and counts it. Once the writer has reported a full
// disk or a failure, items are turned away without being counted.
void Recorder::Push(Item item) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!accepting_ || status_.state == State::kDiskFull || status_.state == State::kFailed) return;
  const size_t n = item.data.size() + item.extradata.size();
  // An item without data, such as kLost, adds 0 and so gets in even when the queue is full.
  if (queued_bytes_ + n > kQueueBytes) {
    dropping_ = true;
    ++status_.dropped;
    return;
  }
  // The first item that fits after a drop is preceded by the gap mark, so the writer meets the
  // hole at its place in the stream.
  if (dropping_) {
    dropping_ = false;
    Item gap;
    gap.kind = Item::kGap;
    queue_.push_back(std::move(gap));
  }
  queued_bytes_ += n;
  // The writer looks every kLookEvery by itself; a wake-up for every piece would cost more
  // than the writing does. Only a lot waiting, or a change of the stream, wakes it early.
  const bool urgent = item.kind != Item::kBytes || queued_bytes_ >= kWakeBytes;
  queue_.push_back(std::move(item));
  if (urgent) {
    urgent_ = true;
    lock.unlock();
    wake_.notify_one();
  }
}

void Recorder::OnHistory(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return;
  Item item;
  item.kind = Item::kHistory;
  item.data.assign(bytes, bytes + count);
  Push(std::move(item));
}

void Recorder::OnStreamBytes(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return;
  {
    // Small pieces join the last one still waiting: fewer allocations on the network thread.
    std::unique_lock<std::mutex> lock(mutex_);
    // Joining only the last item, and only if it is kBytes, keeps the order against a history or a
    // loss. While pieces are being dropped this path is closed, so that the next one goes through
    // Push and gets its gap mark.
    if (accepting_ && !dropping_ && !queue_.empty() && queue_.back().kind == Item::kBytes &&
        queue_.back().data.size() + count <= kPieceBytes && queued_bytes_ + count <= kQueueBytes) {
      queue_.back().data.insert(queue_.back().data.end(), bytes, bytes + count);
      queued_bytes_ += count;
      return;  // the writer was woken for this piece already
    }
  }
  Item item;
  item.data.assign(bytes, bytes + count);
  Push(std::move(item));
}

void Recorder::OnStreamFrame(const RecordFrame& frame) {
  if (!frame.data || frame.size == 0) return;
  Item item;
  item.kind = Item::kFrame;
  item.frame = frame;
  // The caller's pointers are not kept; the bytes are copied into the item, and CutFrame reads
  // them from there.
  item.frame.data = nullptr;
  item.frame.extradata = nullptr;
  item.data.assign(frame.data, frame.data + frame.size);
  if (frame.extradata && frame.extradata_size)
    item.extradata.assign(frame.extradata, frame.extradata + frame.extradata_size);
  Push(std::move(item));
}

// Translates the player's frame and passes it to the other overload, which copies the data. Frames
// of a codec not listed are left out before anything is queued. The time goes on unchanged, so
// INT64_MIN means unknown here too.
void Recorder::OnStreamFrame(const PLAYER_FRAME& f) {
  RecordFrame r;
  r.video = f.kind == PLAYER_FRAME_VIDEO;
  if (r.video) {
    switch (f.codec) {
      case PLAYER_CODEC_H264: r.codec = MediaCodec::kH264; break;
      case PLAYER_CODEC_H265: r.codec = MediaCodec::kH265; break;
      case PLAYER_CODEC_MPEG4: r.codec = MediaCodec::kMpeg4; break;
      case PLAYER_CODEC_MJPEG: r.codec = MediaCodec::kMjpeg; break;
      default: return;
    }
  } else {
    switch (f.codec) {
      case PLAYER_CODEC_G711A: r.codec = MediaCodec::kAlaw; break;
      case PLAYER_CODEC_G711U: r.codec = MediaCodec::kUlaw; break;
      case PLAYER_CODEC_AAC: r.codec = MediaCodec::kAac; break;
      case PLAYER_CODEC_OPUS: r.codec = MediaCodec::kOpus; break;
      default: return;
    }
  }
  r.data = f.data;
  r.size = f.length;
  r.key = f.key != 0;
  r.pts_us = f.pts_us;
  r.extradata = f.extradata;
  r.extradata_size = f.extradata_length;
  r.width = f.width;
  r.height = f.height;
  r.sample_rate = f.sample_rate;
  r.channels = f.channels;
  OnStreamFrame(r);
}

void Recorder::OnStreamLost() {
  Item item;
  item.kind = Item::kLost;
  Push(std::move(item));
}

void Recorder::Run() {
  for (;;) {
    std::deque<Item> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, kLookEvery, [&] { return stopping_ || urgent_; });
      urgent_ = false;
      // Leaves only when stopping and empty: what was queued before Stop is still written, and
      // accepting_ is false by then, so nothing new arrives.
      if (queue_.empty() && stopping_) break;
      if (queue_.empty()) continue;
      batch.swap(queue_);
      // The limit counts only what waits, not the batch now being written, so both together can
      // hold more than kQueueBytes.
      queued_bytes_ = 0;
    }
    for (const Item& item : batch) writer_->Handle(item);
  }
  writer_->Finish();
}

// Refuses new items, wakes the thread and joins it without holding the mutex, which the writer
// needs to finish. A full disk or failure stays as the final state. Releasing writer_ lets Start
// run again, and a second Stop just returns the same status.
Recorder::Status Recorder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (writer_) {
    if (status_.state != State::kDiskFull && status_.state != State::kFailed) {
      const bool nothing = options_.format == RecordFormat::kMatroska ? status_.pictures == 0
                                                                      : status_.bytes == 0;
      status_.state = State::kStopped;
      status_.text = nothing ? kTextRecordNothing : "";
    }
    writer_.reset();
  }
  return status_;
}

Recorder::Status Recorder::GetStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

}  // namespace session
