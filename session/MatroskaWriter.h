// A Matroska file of what a camera sent, through libavformat: the pictures and the sound
// are copied as they came (no transcoding), except the two ADPCM kinds, which Matroska
// does not carry and which are decoded with Voxdec to 16-bit PCM on the way in.
//
// Safe against a cut: clusters are closed about every second (cluster_time_limit), each
// reaches the file as it closes, and the file is fdatasync'ed at most once a second after
// new data. A file cut by kill -9, a power loss or a full disk is a Matroska segment of
// unknown size whose complete clusters every player plays; only the index (cues) and the
// duration, written at Close, are missing. The muxer's "live" mode is not used: it would
// give up the index and the duration of every cleanly closed file as well, so seeking and
// the length players show would suffer for every recording, not only the cut ones.
//
// Pure and synchronous: one thread (the recorder's) calls it; it never starts a thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace session {

enum class MediaCodec : uint32_t {
  kNone = 0,
  // Video, copied.
  kH264,
  kH265,
  kMpeg4,  // MPEG-4 Part 2
  kMjpeg,
  // Sound, copied.
  kAlaw,
  kUlaw,
  kAac,
  kOpus,
  kPcmU8,   // 8-bit unsigned PCM
  kPcmS16,  // 16-bit little-endian PCM
  // Sound decoded with Voxdec to 16-bit PCM.
  kImaAdpcm,
  kSmAdpcm,
};

bool IsVideoCodec(MediaCodec codec);
const char* MediaCodecName(MediaCodec codec);

struct TrackFormat {
  MediaCodec codec = MediaCodec::kNone;
  uint32_t width = 0, height = 0;          // video
  uint32_t sample_rate = 0, channels = 0;  // sound
  // Codec configuration (SPS/PPS, AudioSpecificConfig, OpusHead). Empty for H.264, H.265
  // and MPEG-4: taken from the first key frame.
  std::vector<uint8_t> extradata;

  bool operator==(const TrackFormat& o) const {
    return codec == o.codec && width == o.width && height == o.height &&
           sample_rate == o.sample_rate && channels == o.channels && extradata == o.extradata;
  }
};

class MatroskaWriter {
 public:
  enum class Result {
    kOk,        // written, or dropped on purpose (before the first key frame)
    kDiskFull,  // nothing more can be written; the file holds everything up to here
    kFailed,    // another write error, or a format libavformat refuses
  };

  MatroskaWriter();
  ~MatroskaWriter();  // closes as Close does
  MatroskaWriter(const MatroskaWriter&) = delete;
  MatroskaWriter& operator=(const MatroskaWriter&) = delete;

  // fd: a new, empty file opened for writing; owned from now on (closed even when Open
  // fails). video must be a video codec; audio may be kNone (no sound track). Nothing is
  // written before the first video key frame, whose time becomes the file's time 0.
  bool Open(int fd, const TrackFormat& video, const TrackFormat& audio);
  bool IsOpen() const;

  // pts_us: presentation time in microseconds on any origin, the same for both tracks.
  // Frames before the first key frame, and sound before it in time, are dropped. Times
  // that go back are moved to just after the last one of their track.
  Result WriteVideo(const uint8_t* data, uint32_t size, bool key, int64_t pts_us);
  Result WriteAudio(const uint8_t* data, uint32_t size, int64_t pts_us);

  // Writes the index and the duration and closes the file. kOk also when nothing was ever
  // written (see Started()).
  Result Close();

  // The header is written: a key frame came.
  bool Started() const;
  uint64_t Bytes() const;          // bytes written to the file so far
  int64_t DurationUs() const;      // last written time minus the first key frame's
  uint64_t VideoFrames() const;    // pictures written
  uint64_t AudioFrames() const;    // sound packets written
  const std::string& Error() const;  // why the last kDiskFull or kFailed came

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace session
