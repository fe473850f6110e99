#include "session/LiveView.h"

#include "player/Player.h"
#include "session/Recorder.h"

namespace core {

LiveView::LiveView() { Player_Init(); }

LiveView::~LiveView() {
  // A stream left open must not reach a live view that no longer exists.
  if (DeviceSession* session = DeviceSession::Current())
    session->ClearStreamSink(reinterpret_cast<uintptr_t>(this));
  Player_Cleanup();
}

bool LiveView::Start(int32_t channel, platform::VideoWindow* window) {
  Player_EnableAudio(sound_ ? 1 : 0);
  if (Player_Play(window) != 0) return false;
  channel_ = channel;
  got_bytes_ = false;
  stream_open_ = false;
  if (DeviceSession* session = DeviceSession::Current()) {
    session->SetStreamSink(&LiveView::OnStreamData, reinterpret_cast<uintptr_t>(this));
    stream_open_ = session->StartStream(channel);
  }
  byte_count_ = 0;
  std::lock_guard<std::mutex> lock(tap_mutex_);
  history_.Clear();
  return true;
}

LiveView::Healing LiveView::Heal() {
  DeviceSession* session = DeviceSession::Current();
  if (!session || channel_ < 0 || !session->TakeStreamLost()) return Healing::kFine;
  session->StopStream();
  {
    std::lock_guard<std::mutex> lock(tap_mutex_);
    history_.Clear();
    if (recorder_) recorder_->OnStreamLost();
  }
  // Lost again before anything came: the device takes connections but serves nothing.
  if (!got_bytes_.exchange(false)) return Healing::kNeedLogin;
  stream_open_ = session->StartStream(channel_);
  return stream_open_ ? Healing::kRestarted : Healing::kNeedLogin;
}

void LiveView::Stop() {
  {
    std::lock_guard<std::mutex> lock(tap_mutex_);
    if (recorder_) recorder_->OnStreamLost();
  }
  channel_ = -1;
  stream_open_ = false;
  if (DeviceSession* session = DeviceSession::Current()) session->StopStream();
  Player_Stop();
  average_.Restart();
}

void LiveView::EndOfInput() { Player_EndOfInput(); }

void LiveView::OnStreamData(const uint8_t* bytes, uint32_t length, uintptr_t context) {
  auto* self = reinterpret_cast<LiveView*>(context);
  if (!self) return;
  Player_InputData(bytes, length);
  self->got_bytes_.store(true, std::memory_order_relaxed);
  self->byte_count_.fetch_add(static_cast<int32_t>(length), std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(self->tap_mutex_);
  self->history_.Append(bytes, length);
  if (self->tap_) self->tap_(bytes, length, self->tap_context_);
  if (self->recorder_) self->recorder_->OnStreamBytes(bytes, length);
}

void LiveView::SetRecorder(session::Recorder* recorder) {
  std::lock_guard<std::mutex> lock(tap_mutex_);
  if (recorder && recorder != recorder_) {
    const auto& kept = history_.Bytes();
    if (!kept.empty()) recorder->OnHistory(kept.data(), static_cast<uint32_t>(kept.size()));
  }
  recorder_ = recorder;
}

void LiveView::SetStreamTap(StreamSink tap, uintptr_t context) {
  std::lock_guard<std::mutex> lock(tap_mutex_);
  tap_ = tap;
  tap_context_ = context;
}

int32_t LiveView::BitRateKbps() {
  return average_.Sample(byte_count_.exchange(0, std::memory_order_relaxed));
}

int32_t LiveView::Status() const {
  if (Player_IsAboveCif()) return 1;
  char first = 0;
  return Player_GetRefusal(&first, 1) == 0 ? 2 : 0;
}

std::string LiveView::Refusal() const {
  char text[256];
  Player_GetRefusal(text, sizeof text);
  return text;
}

int32_t LiveView::FrameRate() const { return Player_GetFrameRate(); }

int32_t LiveView::ShownRate() const { return Player_GetShownRate(); }

void LiveView::Backlog(uint32_t* blocks, uint32_t* frames) const {
  if (Player_GetBacklog(blocks, frames) != 0) *blocks = *frames = 0;
}

void LiveView::SetRotation(int32_t rotate) { Player_SetRotate(rotate); }

void LiveView::SetVolume(uint32_t volume) { Player_SetVolume(volume); }

bool LiveView::NoSound() const { return Player_NoSoundDevice() != 0; }

}  // namespace core
