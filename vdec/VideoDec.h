// One decoder for every video codec the player shows, over libavcodec: compressed frames in,
// references to decoded 8-bit 4:2:0 (or gray) pictures out, with what the stream says about
// their colour. Pictures that cannot be shown are refused with a reason a user can read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vdec {

enum class Codec { kNone, kH264, kH265, kMpeg4, kMjpeg };

// Luma and chroma levels: 16-235/240 (limited) or 0-255 (full).
enum class Range { kLimited, kFull };
// YCbCr to RGB matrix; BT.601 unless the stream says BT.709.
enum class Matrix { kBt601, kBt709 };

// A decoded picture. It holds a reference to the decoder's frame: the planes stay valid
// while the picture lives, whatever the decoder does meanwhile. Move-only.
class Picture {
 public:
  Picture() = default;
  ~Picture() { Reset(); }
  Picture(Picture&& o) noexcept { *this = static_cast<Picture&&>(o); }
  Picture& operator=(Picture&& o) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool Valid() const { return frame_ != nullptr; }
  void Reset();

  int width = 0, height = 0;
  // Y, U, V with their row strides in bytes; chroma is (width + 1) / 2 x (height + 1) / 2.
  // A gray picture has only Y (u and v null).
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int stride[3] = {0, 0, 0};
  Range range = Range::kLimited;
  Matrix matrix = Matrix::kBt601;
  bool Gray() const { return plane[1] == nullptr; }

 private:
  friend class Decoder;
  AVFrame* frame_ = nullptr;
};

// Largest pictures decoded per codec: 4K for H.264 and H.265, 1080p for MPEG-4 and MJPEG.
struct SizeLimit {
  int width, height;
};
SizeLimit LargestPicture(Codec codec);
// "H.264", "H.265", "MPEG-4", "MJPEG".
const char* CodecName(Codec codec);

// Threads libavcodec decodes a picture of this size with, and how: one up to D1, slice
// threads above (they cost no latency, and help where the stream has slices or wavefronts),
// except H.265 above 1080p: two frame threads, which hold 2160p25 on four cores where slice
// threads did not, at one frame of delay (each frame thread beyond the first delays every
// picture by a frame: measured at 2160p25, 50 ms median latency with two, 90 ms with three,
// 130 ms with four). A decoder whose threads do not keep up with a picture larger than
// 1080p takes more at the next key frame: slice threads turn to two frame threads, two
// frame threads to one per core, up to four. TARVO_DECODER_THREADS ("1", "4s", "2f", "3fs"
// frame and slice) overrides the choice, and keeps it, for measuring.
struct ThreadPlan {
  int count;
  bool frame_threads;
};
ThreadPlan ThreadsFor(Codec codec, int width, int height, int cores);

// Whether a picture of picture_w x picture_h shown at shown_w x shown_h (0 x 0: not known)
// is decoded without its loop filter: shown at a quarter of its area or less, the blocking
// the filter smooths is averaged away by the scaling, and the filter is a fifth or more of
// the decoding. Anything larger gets the whole decoding.
bool LightDecoding(int picture_w, int picture_h, int shown_w, int shown_h);

// Results of Decode.
constexpr int kPicture = 0;    // out holds a picture
constexpr int kNoPicture = 1;  // taken; its picture comes out with a later frame
constexpr int kFailed = -1;    // damaged, refused, or nothing to decode

class Decoder {
 public:
  Decoder() = default;
  ~Decoder() { Close(); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Process-wide set-up (quiets libavcodec's messages); cheap to call again.
  static void GlobalInit();

  // Ready for the codec's frames at about this size (0 x 0: not known), within at most
  // max_width x max_height. A different codec or size than the decoder was made for makes a
  // new one, with threads for the size; the same keeps it and its references. False when
  // libavcodec cannot make one.
  bool Prepare(Codec codec, int width, int height, int max_width, int max_height);
  void Close();
  Codec CurrentCodec() const { return codec_; }
  int Threads() const { return plan_.count; }
  bool FrameThreads() const { return plan_.frame_threads; }

  // One compressed frame (a whole access unit, a whole MPEG-4 or JPEG picture). Pictures
  // come out in display order, at most one per call; those that came out together wait for
  // the next calls. data null with length 0 marks the end of the stream: each such call
  // hands out one picture still held (kPicture), or kFailed once none is left. `key`: the
  // device sent it as a key frame.
  //
  // After Open, Flush or Resync, H.264 pictures come out only once they are whole: from an
  // IDR picture, once a recovery point's refresh is complete (periodic intra refresh), or
  // from a key frame's own intra picture on; what is shown before it in display order (an
  // open GOP's leading pictures) or still refers to what is missing is dropped, and the
  // frames meanwhile give kNoPicture, so that the caller goes on feeding them.
  int Decode(const uint8_t* data, uint32_t length, Picture* out, bool key = false);
  // Forgets every held picture and reference, so nothing of the stream so far can come out.
  void Flush();
  // Frames were lost before the next one: the pictures still held come out first (they are
  // whole), then every reference is forgotten and pictures wait until whole again.
  void Resync();
  // The size the pictures are shown at, from the display (0 x 0: not known, or their own).
  // Takes effect with the next frame decoded, both ways: a tile made large is decoded in
  // full from its next picture on (what its references lack fades at the next key frame).
  void SetShownSize(int width, int height);
  bool LoopFilterSkipped() const { return skip_filter_; }

  // What the decoder times its pictures with (nanoseconds, steady); null: the steady clock.
  // The switch to frame threads takes its measure from here, so tests can drive it.
  using Clock = int64_t (*)();
  void SetClock(Clock clock) { clock_ = clock; }

  // Whether pictures wait until whole (see Decode).
  bool Recovering() const { return recovering_; }

  // Why the last picture was not shown, e.g. "H.265 10-bit pictures are not shown"; empty
  // once a picture was shown again (or none was refused).
  const std::string& Refusal() const { return refusal_; }

 private:
  bool Open(Codec codec, int width, int height, bool step_up);
  bool CanStepUp() const;
  int64_t Now() const;
  void Time(int64_t took_ns);
  void Collect();
  bool Whole(const AVFrame* f);
  bool Usable(AVFrame* f);
  bool Convert(AVFrame* f);
  void Emit(Picture* out);
  void DropReady();

  Codec codec_ = Codec::kNone;
  int size_w_ = 0, size_h_ = 0;  // the size the threads were chosen for
  int max_w_ = 0, max_h_ = 0;
  ThreadPlan plan_{1, false};
  int cores_ = 1;
  bool forced_ = false;  // TARVO_DECODER_THREADS chose the plan
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  // libavcodec reads a little past the end of the data; our padded copy means callers can
  // hand us exactly-sized buffers.
  uint8_t* padded_ = nullptr;
  size_t padded_size_ = 0;
  // Pictures out of libavcodec, oldest first, waiting to be handed out one per call.
  static constexpr int kMaxReady = 16;
  AVFrame* ready_[kMaxReady] = {};
  int ready_head_ = 0, ready_count_ = 0;
  int in_flight_ = 0;  // frames sent and not yet out: frame threads hold some back
  bool draining_ = false;
  bool refused_now_ = false;
  bool held_back_ = false;  // this call's frame gave a picture that was not whole yet
  // Since the last Open, Flush or Resync no whole picture has come out yet.
  bool recovering_ = true;
  int64_t serial_ = 0;         // the number each frame sent carries through the decoder
  int64_t key_serial_ = -1;    // the key frame sent while recovering, -1 for none
  std::string refusal_;
  int shown_w_ = 0, shown_h_ = 0;
  Clock clock_ = nullptr;
  bool skip_filter_ = false;
  // Slice threads falling behind on large pictures: the average of kTimedFrames pictures
  // above kBudgetNs.
  static constexpr int kTimedFrames = 50;
  static constexpr int64_t kBudgetNs = 30'000'000;
  int timed_ = 0;
  int64_t timed_ns_ = 0;
  bool behind_ = false;
};

}  // namespace vdec
