#include "player/PlayerInstance.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "player/ColorConvert.h"
#include "player/Pacing.h"
#include "player/stream/RecoveryPoint.h"

namespace player {

namespace {
constexpr uint32_t kThreadJoinMs = 15000;
constexpr uint32_t kDisplayIdleMs = 5000;
// Waits for a room or a signal. Every producer signals; the idle time-outs only bound
// a wake-up that went missing, the others are the retry pauses of a full buffer.
constexpr uint32_t kFullInputRetryMs = 1;
constexpr uint32_t kParseIdleMs = 1000;
constexpr uint32_t kDecodeIdleMs = 1000;

// The decoder libraries' global set-up is process-wide while players are many: it is done
// by the first player to initialise and released by the last to clean up.
std::mutex libraries_mutex;
int libraries_users = 0;  // guarded by libraries_mutex

void AcquireLibraries() {
  std::lock_guard<std::mutex> guard(libraries_mutex);
  if (libraries_users++ == 0) vdec::Decoder::GlobalInit();
}

void ReleaseLibraries() {
  std::lock_guard<std::mutex> guard(libraries_mutex);
  if (libraries_users > 0) --libraries_users;
}
}  // namespace

PlayerInstance::PlayerInstance()
    // The PCM pool is made first so that it outlives the instance at exit.
    : pcm_pool_(&ThePcmPool()),
      // Not touched here either: the splitters fill it only with frames that span chunks.
      area_(new uint8_t[kReassemblyAreaSize]),
      parser_(area_.get()),
      // Not touched here: only as much of it as frames fill becomes memory.
      staging_data_(new uint8_t[FrameQueue::kSlotSize]) {
  staging_.data = staging_data_.get();
}

// Player_Cleanup should have run; if the program ends while playing, the threads and the
// timer must not outlive the members they use.
PlayerInstance::~PlayerInstance() { Stop(); }

int32_t PlayerInstance::Init() {
  decoder_.Close();
  if (!libraries_held_) AcquireLibraries();
  libraries_held_ = true;
  const bool frames = frame_queue_.Allocate() == 0;
  const bool pictures = picture_queue_.Allocate() == 0;
  return frames && pictures ? 0 : 1;
}

int32_t PlayerInstance::Cleanup() {
  Stop();
  decoder_.Close();
  if (libraries_held_) ReleaseLibraries();
  libraries_held_ = false;
  frame_queue_.Free();
  picture_queue_.Free();
  return 0;
}

int32_t PlayerInstance::Play(platform::VideoWindow* window) {
  // A second Play without Stop would start a second pair of threads on the same state.
  if (parse_thread_.Running() || decode_thread_.Running()) Stop();
  above_cif_ = 0;
  if (renderer_.Open(window) != 0) {
    // Nothing would ever take bytes in: refuse them rather than store and then block.
    stop_ = true;
    return 1;
  }
  need_key_frame_ = true;
  stop_ = false;
  pictures_ = 0;
  shown_size_ = 0;
  frame_rate_ = 0;
  rotate_ = 0;
  window_start_ = 0;
  shown_count_ = 0;
  {
    platform::CriticalSection::Guard guard(queued_lock_);
    queued_count_ = 0;
  }
  video_accepted_ = false;
  // Pictures an earlier stream left in a decoder must never reach this window.
  decoder_.Flush();
  SetRefusal("");
  decoded_above_cif_ = 0;
  {
    platform::CriticalSection::Guard guard(shown_lock_);
    shown_rate_.Reset();
  }
  decoded_codec_ = 0;
  held_key_rate_ = 0;
  input_end_ = false;
  drain_ = false;
  in_pipeline_ = 0;
  steady_.Reset();
  catch_up_period_ = 0;
  late_ms_ = 0;
  empty_ticks_ = 0;
  flowing_ = false;
  {
    std::lock_guard<std::mutex> frames(frame_lock_);
    frame_input_.Reset();
    dropped_frames_ = 0;
  }
  frame_queue_.SetRunning(true);
  parse_thread_.Start([this] { ParseLoop(); }, "player-parse");
  decode_thread_.Start([this] { DecodeLoop(); }, "player-decode");
  {
    std::lock_guard<std::mutex> frames(frame_lock_);
    frames_open_ = true;
  }
  return 0;
}

int32_t PlayerInstance::Stop() {
  if (stop_.exchange(true)) return 0;
  // A frame input call in progress ends first: it may start the timer.
  {
    std::lock_guard<std::mutex> frames(frame_lock_);
    frames_open_ = false;
  }
  timer_.Kill();
  frame_queue_.SetRunning(false);
  input_.Wake();
  sound_.WakeWriter();
  work_.Set();
  const bool parse_ended = parse_thread_.Join(kThreadJoinMs);
  const bool decode_ended = decode_thread_.Join(kThreadJoinMs);
  // The parse thread may have created the timer after the first kill.
  timer_.Kill();
  timer_period_ = 0;
  sound_.Close();
  display_idle_.Wait(kDisplayIdleMs);
  // What a thread that did not end may still touch is left alone rather than freed
  // under it.
  if (parse_ended) {
    input_.Reset();
    parser_.Reset();
  }
  if (parse_ended && decode_ended) {
    frame_queue_.Reset();
    picture_queue_.Reset();
  }
  renderer_.Close();
  rotate_ = 0;
  skip_mode_ = false;
  return 0;
}

int32_t PlayerInstance::InputData(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return 1;
  if (count > InputBuffer::kLargestWrite) return 1;
  // Decided while the buffer is locked: the parse thread may take these bytes at once,
  // and their frames must meet the skip mode that their write brought.
  auto skip = [this](uint32_t filled) {
    if (filled > kSkipOnAbove) skip_mode_ = true;
    else if (filled < kSkipOffBelow && filled < InputBuffer::kFilledLimit / 2) skip_mode_ = false;
  };
  for (;;) {
    if (stop_) return 1;
    if (input_.Write(bytes, count, skip)) break;
    // Full: the parse thread frees a block every few milliseconds.
    input_.WaitForRoom(kFullInputRetryMs);
  }
  return 0;
}

int32_t PlayerInstance::InputDataNoWait(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0 || count > InputBuffer::kLargestWrite || stop_) return 1;
  auto skip = [this](uint32_t filled) {
    if (filled > kSkipOnAbove) skip_mode_ = true;
    else if (filled < kSkipOffBelow && filled < InputBuffer::kFilledLimit / 2) skip_mode_ = false;
  };
  if (input_.Write(bytes, count, skip)) return 0;
  input_.MarkGap();
  return 1;
}

void PlayerInstance::GetBacklog(uint32_t* blocks, uint32_t* frames) {
  *blocks = input_.WaitingCount();
  // The end of input still on its way through the parser, or pictures a decoder may still
  // hold for reordering, count as one.
  const bool finishing = input_end_ || drain_;
  *frames = static_cast<uint32_t>(std::max(in_pipeline_.load(), 0)) + (finishing ? 1u : 0u);
}

int32_t PlayerInstance::EndOfInput() {
  if (stop_) return 1;
  input_.FlushCurrent();
  input_end_ = true;
  input_.Wake();
  return 0;
}

void PlayerInstance::EnableAudio(int32_t enable) {
  if (enable) sound_.Enable();
  else sound_.Close();
}

void PlayerInstance::ParseLoop() {
  while (!stop_) {
    // Read before the blocks: once the end is marked, no block is still on its way.
    const bool end = input_end_;
    // What has arrived goes through now, full block or not: the splitters take any
    // chunking, and a frame's tail must not wait for the next frame's bytes.
    if (!input_.HasFilledBlock() && !input_.TakePartial()) {
      if (end) FinishInput();
      else input_.WaitForBytes(kParseIdleMs);
      continue;
    }
    if (input_.FirstBlockAfterGap()) {
      // Bytes were dropped before this block: the frame torn by the gap goes, and
      // pictures resume at the next key frame.
      parser_.Reset();
      video_accepted_ = false;
    }
    const uint8_t* data = input_.FirstBlockData();
    const uint32_t length = input_.FirstBlockLength();
    parser_.Input(data, length);
    if (const uint32_t n = parser_.TakeTooLarge()) dropped_frames_.fetch_add(n, std::memory_order_relaxed);
    while (!stop_) {
      const FrameInfo* f = parser_.NextFrame();
      if (!f) break;
      RouteFrame(*f);
    }
    input_.ReleaseFirstBlock();
  }
}

void PlayerInstance::FinishInput() {
  parser_.Finish();
  while (!stop_) {
    const FrameInfo* f = parser_.NextFrame();
    if (!f) break;
    RouteFrame(*f);
  }
  // In this order: the backlog never looks empty between the two.
  drain_ = true;
  input_end_ = false;
  work_.Set();
}

bool PlayerInstance::QueueFrame(const FrameInfo& f, uint32_t key, uint32_t rate, uint32_t resume) {
  ++in_pipeline_;
  const int32_t w = key ? static_cast<int32_t>(f.width) : 0, h = key ? static_cast<int32_t>(f.height) : 0;
  if (frame_queue_.Put(f.payload, f.payload_length, key, rate, video_codec_, w, h, resume)) {
    AddQueued();
    return true;
  }
  --in_pipeline_;
  return false;
}

void PlayerInstance::AddQueued() {
  platform::CriticalSection::Guard guard(queued_lock_);
  ++queued_count_;
}

void PlayerInstance::RouteFrame(const FrameInfo& f) {
  if (f.total_length == 0 || f.payload_length == 0) {
    // A damaged frame: pictures resume at the next usable key frame.
    video_accepted_ = false;
    above_cif_ = 0;
    return;
  }
  if (f.frame_type == kFrameVideo) {
    if (f.video_kind == kVideoKey) {
      const bool usable = f.width > 0 && f.height > 0 && f.frame_rate >= 1 &&
                          f.payload_length <= FrameQueue::kSlotSize;
      if (!usable) {
        if (f.payload_length > FrameQueue::kSlotSize) dropped_frames_.fetch_add(1, std::memory_order_relaxed);
        above_cif_ = 0;
        video_accepted_ = false;
        return;
      }
      const uint64_t most = max_shown_pixels_;
      if (static_cast<uint64_t>(f.width) * f.height > (most ? most : kMaxShownPixels)) {
        if (most) {
          // A raised limit has no CIF message: the reason says what the picture is.
          SetRefusal(LimitRefusal(f.codec, static_cast<int>(f.width), static_cast<int>(f.height)));
        } else {
          above_cif_ = 1;
        }
        video_accepted_ = false;
        return;
      }
      const int32_t rate = static_cast<int32_t>(std::min<uint32_t>(f.frame_rate, kMaxFrameRate));
      if (frame_rate_ == 0) {
        frame_rate_ = rate;
        SetTimer(0);
      }
      above_cif_ = 0;
      video_codec_ = f.codec;
      const uint32_t resume = video_accepted_ && !f.lost_before ? 0 : kResumeAfterLoss;
      video_accepted_ = true;
      QueueFrame(f, 1, static_cast<uint32_t>(rate), resume);
      work_.Set();
      return;
    }
    const bool fits = f.payload_length <= FrameQueue::kSlotSize;
    // An H.264 stream that sends no key frame after its first (periodic intra refresh)
    // resumes after a loss or a skip at a recovery point, as at a key frame; the decoder
    // shows pictures again once its refresh has made them whole.
    if ((!video_accepted_ || skip_mode_) && fits && frame_rate_ != 0 && DecoderCodec(f.codec) == vdec::Codec::kH264 &&
        H264HasRecoveryPoint(f.payload, f.payload_length)) {
      const uint32_t resume = kResumeHere | (video_accepted_ ? 0 : kResumeAfterLoss);
      video_accepted_ = true;
      QueueFrame(f, 0, 0, resume);
      work_.Set();
      return;
    }
    if (!video_accepted_) return;
    if (skip_mode_ || !fits) {
      video_accepted_ = false;
      return;
    }
    QueueFrame(f, 0, 0);
    work_.Set();
    return;
  }
  if (f.frame_type == kFrameAudio) RouteAudio(f);
}

void PlayerInstance::RouteAudio(const FrameInfo& f) {
  if (!sound_.Enabled()) return;
  // Sound is held in step with the pictures only by admission.
  // The decode thread has sound to do only once a piece is there.
  if (sound_.OnAudioFrame(f, video_accepted_ && !skip_mode_, stop_)) work_.Set();
}

void PlayerInstance::DecodeLoop() {
  while (!stop_) {
    bool did = DecodeVideoPass();
    if (sound_.Enabled()) did |= sound_.DecodeStep();
    if (!did) work_.Wait(kDecodeIdleMs);
  }
}

bool PlayerInstance::DecodeVideoPass() {
  if (frame_queue_.BusyCount() == 0) return drain_ && DrainPass();
  SlotNode* picture = picture_queue_.TakeFree();
  if (!picture) return false;
  if (!frame_queue_.TakeOldest(&staging_)) {
    picture_queue_.GiveBackFree(picture);
    return false;
  }
  picture->frame_rate = staging_.frame_rate;
  picture->arrived = staging_.arrived;
  picture->key = staging_.key;
  const bool entry = staging_.key || (staging_.resume & kResumeHere);
  if (need_key_frame_ && !entry) {
    picture_queue_.GiveBackFree(picture);
    --in_pipeline_;
    return true;
  }
  // What was lost may be referred to by what follows: the decoder hands out the pictures it
  // still holds and forgets the rest, and shows pictures again once they are whole.
  if (need_key_frame_ || (staging_.resume & kResumeAfterLoss)) decoder_.Resync();
  // The frame's own codec: the stream may have switched since it was queued.
  const uint32_t codec = staging_.codec;
  decoded_codec_ = codec;
  const uint64_t shown = shown_size_.load(std::memory_order_relaxed);
  decoder_.SetShownSize(static_cast<int>(shown >> 32), static_cast<int>(shown & 0xFFFFFFFFu));
  const int result = DecodeIntoPicture(decoder_, codec, staging_.width, staging_.height,
                                       staging_.data, staging_.length, staging_.key, picture);
  if (result == kDecodeFailed && !decoder_.Refusal().empty()) SetRefusal(decoder_.Refusal());
  if (result == kDecodeNoPicture) {
    // Held back for B-frames: the stream runs on, and a key frame's pacing mark goes
    // with the next picture out.
    if (staging_.key) held_key_rate_ = staging_.frame_rate;
    picture_queue_.GiveBackFree(picture);
    --in_pipeline_;
    need_key_frame_ = false;
  } else if (result == kDecodeFailed || !FitsShown(codec, *picture)) {
    picture->picture.Reset();
    picture_queue_.GiveBackFree(picture);
    --in_pipeline_;
    need_key_frame_ = true;
    held_key_rate_ = 0;
  } else {
    SetRefusal("");
    if (held_key_rate_ && !staging_.key) {
      picture->key = 1;
      picture->frame_rate = held_key_rate_;
      picture->format |= 1u << 16;
    }
    held_key_rate_ = 0;
    picture_queue_.AddReady(picture);
    timer_.Resume();
    need_key_frame_ = false;
  }
  return true;
}

// At the end of the input: one picture the decoder still holds, per pass.
bool PlayerInstance::DrainPass() {
  if (decoded_codec_ == 0 || need_key_frame_) {
    drain_ = false;
    return false;
  }
  SlotNode* picture = picture_queue_.TakeFree();
  if (!picture) return false;
  picture->frame_rate = held_key_rate_;
  picture->key = held_key_rate_ ? 1 : 0;
  picture->arrived = platform::TickCount();
  if (DecodeIntoPicture(decoder_, decoded_codec_, 0, 0, nullptr, 0, picture->key, picture) ==
          kDecodePicture &&
      FitsShown(decoded_codec_, *picture)) {
    held_key_rate_ = 0;
    ++in_pipeline_;
    picture_queue_.AddReady(picture);
    timer_.Resume();
    return true;
  }
  picture->picture.Reset();
  picture_queue_.GiveBackFree(picture);
  drain_ = false;
  return true;
}

void PlayerInstance::SetTimer(uint32_t period) {
  if (period == 0) period = NominalPeriod(frame_rate_);
  period = std::max<uint32_t>(period, 1);
  if (timer_.Active()) {
    if (period != timer_period_) {
      // Changing the period in place: the callback never re-creates its own timer, so a
      // kill from Player_Stop is final.
      timer_.SetPeriod(period);
      timer_period_ = period;
    }
    return;
  }
  if (stop_) return;
  if (timer_.Start(period, [this] { DisplayCallback(); })) timer_period_ = period;
}

void PlayerInstance::DisplayCallback() {
  // The timer's thread is started by the parse thread and would carry its name.
  thread_local bool named = false;
  if (!named) {
    pthread_setname_np(pthread_self(), "player-display");
    named = true;
  }
  display_idle_.Reset();
  DisplayStep();
  display_idle_.Set();
}

void PlayerInstance::DisplayStep() {
  if (stop_) return;
  SlotNode* picture = picture_queue_.TakeReady();
  if (!picture) {
    WaitForLatePicture();
    return;
  }
  renderer_.Draw(rotate_, ViewOf(picture->picture));
  shown_size_.store(renderer_.ShownSize(), std::memory_order_relaxed);
  {
    platform::CriticalSection::Guard guard(shown_lock_);
    shown_rate_.Shown(platform::TickCount());
  }
  pictures_.fetch_add(1, std::memory_order_relaxed);
  // The decoder may have the picture's memory back.
  picture->picture.Reset();
  const uint32_t key = picture->format >> 16;
  const int32_t picture_rate = static_cast<int32_t>(picture->frame_rate);
  const uint32_t arrived = picture->arrived;
  picture_queue_.GiveBackFree(picture);
  --in_pipeline_;
  // The decode thread may be waiting for this picture.
  if (drain_ || frame_queue_.BusyCount() > 0) work_.Set();
  ++shown_count_;
  const uint32_t now = platform::TickCount();
  const int32_t rate = frame_rate_;
  // A picture shown on a late tick: the next tick comes back to its place (one late
  // frame is jitter); the drain moves the ticks later when it happens again and again.
  const uint32_t back = late_ms_;
  late_ms_ = 0;
  empty_ticks_ = 0;
  flowing_ = true;
  const uint32_t steady = steady_.Shown(now - arrived, rate, back != 0);
  auto pace = [&](uint32_t period) { SetTimer(period > back ? period - back : 1); };
  if (!key) {
    pace(catch_up_period_ ? catch_up_period_ : steady);
    return;
  }

  if (window_start_ == 0) window_start_ = now;
  uint32_t queued;
  {
    platform::CriticalSection::Guard guard(queued_lock_);
    queued = queued_count_;
  }
  if (picture_rate == rate) {
    skip_mode_ = NextSkipMode(skip_mode_, frame_queue_.BusyCount(), rate);
    const uint32_t due = DueFrames(now, window_start_, rate, queued);
    const int64_t lag = static_cast<int64_t>(due) - shown_count_;
    // 0 leaves the timer as it is: a catch-up goes on, the steady pace stays steady.
    if (const uint32_t p = PeriodForLag(lag, rate)) {
      catch_up_period_ = p < NominalPeriod(rate) ? p : 0;
      if (catch_up_period_) steady_.Reset();
    }
    pace(catch_up_period_ ? catch_up_period_ : steady);
    return;
  }
  const uint32_t due = DueFrames(now, window_start_, rate, queued);
  frame_rate_ = picture_rate;
  window_start_ = now;
  const uint32_t p = PeriodAfterRateChange(due, shown_count_, picture_rate);
  catch_up_period_ = p < NominalPeriod(picture_rate) ? p : 0;
  steady_.Reset();
  pace(p);
  {
    platform::CriticalSection::Guard guard(queued_lock_);
    queued_count_ = queued_count_ > shown_count_ ? queued_count_ - shown_count_ : 0;
  }
  shown_count_ = 0;
}

// A tick found no picture while the stream was flowing. A picture that is only a little
// late (network jitter) is shown on a short extra tick instead of a whole period later,
// which would leave every picture after it a period behind. After half a period the
// timer goes back to its place and looks again on the next ticks; after a second
// without pictures the stream is taken as paused and only the plain ticks remain.
void PlayerInstance::WaitForLatePicture() {
  const int32_t rate = frame_rate_;
  const uint32_t nominal = NominalPeriod(rate);
  if (!flowing_) {
    // The plain ticks, also after the shortened one that brought the timer back. They
    // find nothing while no picture comes, so the timer idles in their rhythm until the
    // decode thread has one.
    SetTimer(catch_up_period_ ? catch_up_period_ : nominal);
    timer_.Idle();
    return;
  }
  const uint32_t retry = LateRetryPeriod(nominal);
  if (late_ms_ + retry <= nominal / 2) {
    late_ms_ += retry;
    SetTimer(retry);
    return;
  }
  const uint32_t period = catch_up_period_ ? catch_up_period_ : nominal;
  SetTimer(period > late_ms_ ? period - late_ms_ : 1);
  late_ms_ = 0;
  if (++empty_ticks_ >= static_cast<uint32_t>(std::max(rate, 1))) flowing_ = false;
}

void PlayerInstance::SetMaxPicture(uint32_t width, uint32_t height) {
  max_shown_width_ = width;
  max_shown_height_ = height;
  max_shown_pixels_ = static_cast<uint64_t>(width) * height;
}

void PlayerInstance::SetRefusal(const std::string& text) {
  std::lock_guard<std::mutex> guard(refusal_mutex_);
  if (refusal_ != text) refusal_ = text;
}

std::string PlayerInstance::LimitRefusal(uint32_t codec, int width, int height) const {
  return std::string(vdec::CodecName(DecoderCodec(codec))) + " pictures of " +
         std::to_string(width) + "x" + std::to_string(height) + " are not shown (at most " +
         std::to_string(max_shown_width_) + "x" + std::to_string(max_shown_height_) + ")";
}

// A picture larger than its key frame's header said (a device that kept the header from
// before a size change) meets the same rule as the header.
bool PlayerInstance::FitsShown(uint32_t codec, const SlotNode& picture) {
  const uint64_t most = max_shown_pixels_;
  const bool fits =
      static_cast<uint64_t>(picture.width) * picture.height <= (most ? most : kMaxShownPixels);
  if (!fits && most) SetRefusal(LimitRefusal(codec, picture.width, picture.height));
  decoded_above_cif_ = fits || most ? 0 : 1;
  return fits;
}

int32_t PlayerInstance::GetShownRate() const {
  platform::CriticalSection::Guard guard(shown_lock_);
  return shown_rate_.PerSecond(platform::TickCount());
}

std::string PlayerInstance::Refusal() {
  std::lock_guard<std::mutex> guard(refusal_mutex_);
  return refusal_;
}

PlayerInstance& ThePlayer() {
  static PlayerInstance instance;
  return instance;
}

}  // namespace player
