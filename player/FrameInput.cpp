/*
 * Takes single video and audio frames from a caller, brings them into the form the player works on
 * and hands them to the decoding queue or the sound path. InputFrame takes the frame lock, which
 * guards the state kept between calls, and branches by kind. Video passes through the rate
 * estimate and the Annex B conversion, then waits in the queue for the worker, which is woken by
 * work_. After a drop, video_accepted_ stays false until a key frame or an H.264 recovery point
 * gets through. A return of 1 means refused; a frame dropped on the way still returns 0.
 */
#include "player/FrameInput.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include "player/Player.h"
#include "player/PlayerInstance.h"
#include "player/stream/RecoveryPoint.h"
#include "player/VideoDecode.h"
#include "player/stream/StreamParser.h"
#include "voxdec/Voxdec.h"

namespace player {

namespace {
constexpr int64_t kSecondUs = 1000000;
constexpr int64_t kJumpUs = 3000000;  // a gap this long is a new source, not a slow one
}  // namespace

// Keeps the latest times in a ring and measures from sorted copies, so arrival order does not
// matter. An unknown time is not stored and leaves the estimate as it was.
int32_t FrameRateFromPts::Update(int64_t pts_us) {
  if (pts_us == INT64_MIN) return Rate();
  if (count_ > 0 && (pts_us < latest_ - kJumpUs || pts_us > latest_ + kJumpUs)) {
    count_ = next_ = 0;
    rate_ = 0;
  }
  // After a restart the count is 0, so even an earlier time replaces latest_; otherwise a jump
  // backwards would look like a new jump on every frame.
  if (count_ == 0 || pts_us > latest_) latest_ = pts_us;
  times_[next_] = pts_us;
  next_ = (next_ + 1) % kWindow;
  if (count_ < kWindow) ++count_;
  if (count_ < 8) return Rate();
  int64_t sorted[kWindow];
  std::copy(times_, times_ + count_, sorted);
  std::sort(sorted, sorted + count_);
  int64_t steps[kWindow];
  int n = 0;
  // Equal times give no step, so duplicates cannot pull the period towards zero; they can leave
  // too few steps to measure, though.
  for (int i = 1; i < count_; ++i)
    if (sorted[i] > sorted[i - 1]) steps[n++] = sorted[i] - sorted[i - 1];
  if (n < 4) return Rate();
  std::sort(steps, steps + n);
  int64_t sum = 0;
  // With a full window of 32 distinct times, n is 31 and steps 7 to 23 are averaged, leaving out
  // the seven shortest and seven longest.
  const int from = n / 4, to = n - n / 4;
  for (int i = from; i < to; ++i) sum += steps[i];
  const int64_t period = sum / (to - from);
  if (period <= 0) return Rate();
  // Rounded to the nearest whole rate: a period of 33333 us gives 1016666 / 33333 = 30, and 40000
  // us gives 25.
  const auto measured = static_cast<int32_t>(std::clamp<int64_t>((kSecondUs + period / 2) / period, 1, kMaxFrameRate));
  // At a rate of 25 the tolerance is 2, so a measured 27 keeps 25 while 28 replaces it.
  const int32_t tolerance = std::max(1, rate_ / 10);
  if (rate_ == 0 || std::abs(measured - rate_) > tolerance) rate_ = measured;
  return Rate();
}

// An avcC or hvcC record begins with its version byte, 1, so it does not match either start code.
bool LooksAnnexB(const uint8_t* d, uint32_t n) {
  return (n >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) ||
         (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
}

// The libavcodec free calls accept null and clear the pointers, so this may run repeatedly. It
// also ends the life of bytes returned from out_.
void AnnexBFrames::Reset() {
  av_bsf_free(&bsf_);
  av_packet_free(&packet_);
  bsf_codec_ = 0;
  bsf_record_.clear();
  out_.clear();
}

bool AnnexBFrames::MakeFilter(const PLAYER_FRAME& f) {
  Reset();
  const bool h264 = f.codec == PLAYER_CODEC_H264;
  const AVBitStreamFilter* filter = av_bsf_get_by_name(h264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
  if (!filter || av_bsf_alloc(filter, &bsf_) < 0) return false;
  bsf_->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
  bsf_->par_in->codec_id = h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  // The filter context owns this buffer and frees it with av_free, so it must come from
  // libavcodec's allocator, with the zeroed padding its readers expect.
  bsf_->par_in->extradata =
      static_cast<uint8_t*>(av_mallocz(f.extradata_length + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!bsf_->par_in->extradata) return false;
  std::memcpy(bsf_->par_in->extradata, f.extradata, f.extradata_length);
  bsf_->par_in->extradata_size = static_cast<int>(f.extradata_length);
  packet_ = av_packet_alloc();
  if (!packet_ || av_bsf_init(bsf_) < 0) {
    Reset();
    return false;
  }
  // Remembered only once the filter is ready. After a failure the record stays empty and matches
  // no later frame, so the next Convert tries again.
  bsf_codec_ = f.codec;
  bsf_record_.assign(f.extradata, f.extradata + f.extradata_length);
  return true;
}

const uint8_t* AnnexBFrames::Convert(const PLAYER_FRAME& f, bool key, uint32_t* length) {
  *length = f.length;
  if (f.codec != PLAYER_CODEC_H264 && f.codec != PLAYER_CODEC_H265) return f.data;
  const bool has_record = f.extradata && f.extradata_length > 0;
  if (!has_record || LooksAnnexB(f.extradata, f.extradata_length)) {
    // Without a length-prefixed record the frame is taken as it is: the result points into the
    // caller's data, except for a key frame with configuration, which is joined in out_.
    if (!key || !has_record) return f.data;
    out_.assign(f.extradata, f.extradata + f.extradata_length);
    out_.insert(out_.end(), f.data, f.data + f.length);
    *length = static_cast<uint32_t>(out_.size());
    return out_.data();
  }
  // Compared by content, so a caller may pass the same record with each frame without the filter
  // being rebuilt.
  const bool same = bsf_ && bsf_codec_ == f.codec && bsf_record_.size() == f.extradata_length &&
                    std::memcmp(bsf_record_.data(), f.extradata, f.extradata_length) == 0;
  if (!same && !MakeFilter(f)) return nullptr;
  if (av_new_packet(packet_, static_cast<int>(f.length)) < 0) return nullptr;
  std::memcpy(packet_->data, f.data, f.length);
  if (key) packet_->flags |= AV_PKT_FLAG_KEY;
  const uint8_t* result = nullptr;
  // On success the filter takes over the packet's data and leaves the packet blank for the receive
  // below; on failure the data is still ours to release.
  if (av_bsf_send_packet(bsf_, packet_) < 0) {
    av_packet_unref(packet_);
    // The filter may be left in a state that refuses all later frames: made again.
    Reset();
    return nullptr;
  }
  if (av_bsf_receive_packet(bsf_, packet_) == 0) {
    out_.assign(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
    *length = static_cast<uint32_t>(out_.size());
    result = out_.empty() ? nullptr : out_.data();
  }
  // One frame in gives one out; anything more would be a damaged one, dropped.
  while (av_bsf_receive_packet(bsf_, packet_) == 0) av_packet_unref(packet_);
  return result;
}

int32_t PlayerInstance::InputFrame(const PLAYER_FRAME& f) {
  if (!f.data || f.length == 0) return 1;
  std::lock_guard<std::mutex> guard(frame_lock_);
  if (stop_ || !frames_open_) return 1;
  if (f.kind == PLAYER_FRAME_VIDEO) return InputVideoFrame(f);
  if (f.kind == PLAYER_FRAME_AUDIO) return InputAudioFrame(f);
  return 1;
}

void PlayerInstance::DropFrame() {
  video_accepted_ = false;
  dropped_frames_.fetch_add(1, std::memory_order_relaxed);
}

int32_t PlayerInstance::InputVideoFrame(const PLAYER_FRAME& f) {
  if (DecoderCodec(f.codec) == vdec::Codec::kNone) return 1;
  FrameInputState& s = frame_input_;
  const bool key = f.key != 0 || f.codec == PLAYER_CODEC_MJPEG;
  // Updated before any drop, so frames that are later discarded still count towards the rate.
  const int32_t rate = s.rate.Update(f.pts_us);
  // After a drop an H.264 stream may also resume at a recovery point (periodic intra
  // refresh sends no other key frame), which only the converted frame shows.
  const bool after_loss = !video_accepted_;
  // A nonzero frame_rate_ means a key frame came before; a recovery point can resume a stream but
  // not start one.
  const bool may_resume = !key && after_loss && frame_rate_ != 0 &&
                          DecoderCodec(f.codec) == vdec::Codec::kH264;
  if (!key && after_loss && !may_resume) {
    dropped_frames_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  uint32_t length = 0;
  const uint8_t* data = s.annexb.Convert(f, key, &length);
  // The queue is fed by this thread only, so a free slot now is still free at the Put,
  // which then never waits.
  const bool room = frame_queue_.BusyCount() < FrameQueue::kSlots;
  if (may_resume && !(data && H264HasRecoveryPoint(data, length))) {
    dropped_frames_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  // Dropping here also clears video_accepted_, since later frames may refer to the lost one. Skip
  // mode lets key frames and recovery points through.
  if (!data || length == 0 || length > FrameQueue::kSlotSize || !room ||
      (!key && !may_resume && skip_mode_)) {
    DropFrame();
    return 0;
  }
  if (may_resume) video_accepted_ = true;
  // A key frame after a loss carries only kResumeAfterLoss; a recovery point carries both flags.
  const uint32_t resume = (may_resume ? kResumeHere : 0) | (after_loss ? kResumeAfterLoss : 0);
  if (key) {
    if (frame_rate_ == 0) {
      frame_rate_ = rate;
      SetTimer(0);
    }
    above_cif_ = 0;
    video_codec_ = f.codec;
    video_accepted_ = true;
  }
  // Counted before the Put, so the frame is already included when the queue's reader can see it; a
  // refused Put takes it back.
  ++in_pipeline_;
  // The CIF rule is the recorders'; a picture too large for its decoder is refused there,
  // with the reason.
  const auto w = static_cast<int32_t>(std::min<uint32_t>(f.width, 65535));
  const auto h = static_cast<int32_t>(std::min<uint32_t>(f.height, 65535));
  if (frame_queue_.Put(data, length, key ? 1 : 0, key ? static_cast<uint32_t>(rate) : 0, f.codec,
                       key ? w : 0, key ? h : 0, resume)) {
    AddQueued();
  } else {
    --in_pipeline_;
    DropFrame();
    return 0;
  }
  work_.Set();
  return 0;
}

int32_t PlayerInstance::InputAudioFrame(const PLAYER_FRAME& f) {
  FrameInfo info{};
  info.frame_type = kFrameAudio;
  info.frame_start = info.payload = f.data;
  info.total_length = info.payload_length = f.length;
  // These values describe AudioFrameDecoder's output, 16-bit mono.
  info.bits_per_sample = 16;
  info.channels = 1;
  if (f.codec == PLAYER_CODEC_G711A || f.codec == PLAYER_CODEC_G711U) {
    info.codec = f.codec;
    info.sample_rate = f.sample_rate ? f.sample_rate : 8000;
  } else if (f.codec == PLAYER_CODEC_AAC || f.codec == PLAYER_CODEC_OPUS) {
    // Decoded only while heard.
    if (!sound_.Enabled()) return 0;
    FrameInputState& s = frame_input_;
    if (!s.audio.Prepare(f.codec, f.extradata, f.extradata_length, f.sample_rate, f.channels)) return 1;
    if (!s.audio.Decode(f.data, f.length, &s.pcm)) return 0;
    info.codec = ADEC_TYPE_PCM;
    // The decoder's own output rate, known only after a successful Decode, and not necessarily the
    // one the caller stated.
    info.sample_rate = s.audio.SampleRate();
    info.payload = info.frame_start = s.pcm.data();
    info.total_length = info.payload_length = static_cast<uint32_t>(s.pcm.size());
  } else {
    return 1;
  }
  if (!sound_.Enabled()) return 0;
  // Set: the sound path drops what does not fit instead of waiting for room.
  static const std::atomic<bool> no_wait{true};
  if (sound_.OnAudioFrame(info, video_accepted_ && !skip_mode_, no_wait)) work_.Set();
  return 0;
}

}  // namespace player
