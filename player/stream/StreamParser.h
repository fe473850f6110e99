// Stream format recognition and frame cutting for one live channel.
//
// The parse thread hands the parser one input block at a time and then takes out every
// frame that block completed. Pure code: no threads, no locks; records and buffers are
// recycled, so the steady state allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Size of the reassembly area every splitter works in. The caller owns it (the player
// keeps it as a member of its instance) and hands its address to the parser. Room for a
// 4K camera's key frame of up to 3 MiB, twice over (see kMaxFrameBytes).
constexpr uint32_t kReassemblyAreaSize = 6u << 20;

// Frame types.
enum : uint32_t {
  kFrameVideo = 1,
  kFrameAudio = 2,
  kFrameOther = 3,
};

// Video kinds.
enum : uint32_t {
  kVideoKey = 0,
  kVideoPredicted = 1,
  kVideoOther = 2,
};

// Video codec codes. Audio frames carry the stream's audio codec number instead, which is
// also the audio decoder library's codec type.
enum : uint32_t {
  kCodecMpeg4 = 1,
  kCodecH264 = 2,
  kCodecSecondKey = 3,
  kCodecH264Alt = 4,
  kCodecH265 = 5,
  kCodecMjpeg = 6,
};

// Audio codec numbers the splitters produce themselves.
enum : uint32_t {
  kAudioPcm8 = 7,           // 8 bits per sample
  kAudioG711ALaw = 14,
  kAudioMpegAudio = 21,     // program-stream audio packets
  kAudioG711ULaw = 22,      // the audio decoder library's u-law type; the stream's 10 is
                            // delivered as 22
  kAudioPcm8Alt = 30,       // 8 bits per sample as well
  kAudioAviPcm = 31,        // AVI "01wb" chunks
};

// One cut frame. A record handed out, and the bytes it points to, stay valid until the
// next Input or NextFrame call; fields that a format does not set keep what an earlier
// frame left there.
struct FrameInfo {
  const uint8_t* frame_start;  // first byte of the frame (its magic or start code)
  const uint8_t* payload;      // first byte of the coded picture or sound
  uint32_t total_length;       // frame start to frame end, trailer included
  uint32_t payload_length;     // 0 marks a frame that failed validation
  uint32_t frame_type;         // kFrameVideo, kFrameAudio, kFrameOther
  uint32_t video_kind;         // kVideoKey, kVideoPredicted, kVideoOther
  uint32_t codec;              // video codec code or audio codec number
  uint32_t year;               // already increased by 2000
  uint32_t month;
  uint32_t day;
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
  uint32_t reserved1;
  uint32_t frame_rate;         // declared by key frames
  uint32_t width;              // declared by key frames
  uint32_t height;
  uint32_t reserved2;
  uint32_t channels;
  uint32_t bits_per_sample;    // 8 or 16
  uint32_t sample_rate;
  uint32_t extra1;             // set by some formats; not consumed by the player
  uint32_t extra2;
  // 1 for a key frame whose sequence number or counter shows frames lost just before it
  // (a predicted frame there is handed out damaged instead); 0 otherwise.
  uint32_t lost_before;
};

// Stream formats, as the parser reports them.
enum class StreamFormat : int32_t {
  kNone = 0,
  kMpeg4 = 1,           // raw MPEG-4 video or AVI
  kStartCode = 4,
  kPacket = 5,
  kStartCodeProvisional = 6,  // only audio units seen so far
  kProgramStream = 7,
  kZkav = 8,
  kAsf = 9,
};

class FrameSplitter;

class StreamParser {
 public:
  // area: kReassemblyAreaSize bytes owned by the caller, alive as long as the parser.
  explicit StreamParser(uint8_t* area);
  ~StreamParser();
  StreamParser(const StreamParser&) = delete;
  StreamParser& operator=(const StreamParser&) = delete;

  // 0 when the bytes went to a splitter; -1 when no format is known and none was
  // recognised in these bytes (they are dropped), or for a null pointer or zero count.
  // The bytes are only read; they must stay untouched until the next Input.
  int32_t Input(const uint8_t* data, uint32_t count);
  // The next frame the blocks so far completed, or nullptr.
  const FrameInfo* NextFrame();
  // Back to "no format"; the splitter stays until the next recognition replaces it.
  void Reset();
  // The end of the input: the last frame, if only the next one's start would end it, is
  // handed out by NextFrame.
  void Finish();

  StreamFormat Format() const { return format_; }
  // Video frames the splitter gave up as too large since the last call.
  uint32_t TakeTooLarge();

 private:
  int32_t Recognise(const uint8_t* data, uint32_t count);

  uint8_t* area_;
  StreamFormat format_ = StreamFormat::kNone;
  std::unique_ptr<FrameSplitter> splitter_;
  // The end of the last chunk no format was seen in: recognition looks at it again ahead
  // of the next chunk, so that the headers just before a format's sign are not lost.
  std::vector<uint8_t> carry_;
  std::vector<uint8_t> joined_;  // carry_ and the new chunk; what the splitter then reads
};
