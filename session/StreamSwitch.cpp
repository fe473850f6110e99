#include "session/StreamSwitch.h"

namespace session {

// One player's window: the screen's size and visibility, and its pictures through the
// gate. A side that may not draw gets a buffer of its own, so its player runs on unseen.
class PictureGate::SideWindow : public platform::VideoWindow {
 public:
  SideWindow(PictureGate& gate, int side) : gate_(gate), side_(side) {}

  void ClientSize(int* width, int* height) const override {
    gate_.screen_->ClientSize(width, height);
  }
  bool Visible() const override { return gate_.screen_->Visible(); }
  void ScaledSize(int picture_width, int picture_height, int* width, int* height) const override {
    gate_.screen_->ScaledSize(picture_width, picture_height, width, height);
  }

  void Present(const uint8_t* bgr_bottom_up, int width, int height, int stride) override {
    pictures_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(gate_.mutex_);
    if (gate_.Take(side_)) gate_.screen_->Present(bgr_bottom_up, width, height, stride);
  }
  uint8_t* ScaledBuffer(int width, int height, int* stride) override {
    {
      std::lock_guard<std::mutex> lock(gate_.mutex_);
      if (gate_.Take(side_)) {
        uint8_t* buffer = gate_.screen_->ScaledBuffer(width, height, stride);
        gate_.in_frame_[static_cast<size_t>(side_)] = buffer != nullptr;
        if (buffer) return buffer;
      }
    }
    // Only this side's display thread comes here.
    own_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    *stride = width * 4;
    return own_.data();
  }
  void PresentScaled() override {
    pictures_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(gate_.mutex_);
    bool& in_frame = gate_.in_frame_[static_cast<size_t>(side_)];
    if (!in_frame) return;
    in_frame = false;
    gate_.screen_->PresentScaled();
  }

  std::atomic<uint64_t> pictures_{0};

 private:
  PictureGate& gate_;
  const int side_;
  std::vector<uint8_t> own_;
};

PictureGate::PictureGate(platform::VideoWindow* screen, std::function<void(int side)> on_flip)
    : screen_(screen), on_flip_(std::move(on_flip)) {
  for (int i = 0; i < 2; ++i) sides_[static_cast<size_t>(i)] = std::make_unique<SideWindow>(*this, i);
}

PictureGate::~PictureGate() = default;

platform::VideoWindow* PictureGate::Side(int side) { return sides_[static_cast<size_t>(side)].get(); }

bool PictureGate::Take(int side) {
  if (shown_.load() == side) return true;
  if (armed_.load() != side) return false;
  // The other side is drawing into the screen's buffer: its picture goes first, this
  // side takes the screen with its next one.
  if (in_frame_[static_cast<size_t>(1 - side)]) return false;
  armed_ = -1;
  shown_ = side;
  if (on_flip_) on_flip_(side);
  return true;
}

void PictureGate::Arm(int side) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (side >= 0) sides_[static_cast<size_t>(side)]->pictures_ = 0;
  armed_ = side == shown_.load() ? -1 : side;
}

void PictureGate::Show(int side) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (side >= 0) sides_[static_cast<size_t>(side)]->pictures_ = 0;
  armed_ = -1;
  shown_ = side;
}

uint64_t PictureGate::Pictures(int side) const {
  return sides_[static_cast<size_t>(side)]->pictures_.load(std::memory_order_relaxed);
}

StreamSwitch::StreamSwitch(DeviceLink& link, platform::VideoWindow* screen,
                           Clock::duration give_up_after)
    : link_(link),
      give_up_after_(give_up_after),
      gate_(screen, [post = link.HostOf().post, alive = std::weak_ptr<Alive>(alive_),
                     this](int side) {
        post([alive, this, side] {
          if (alive.lock()) OnFlip(side);
        });
      }) {}

StreamSwitch::~StreamSwitch() {
  alive_.reset();
  Stop();
}

bool StreamSwitch::Start(int32_t channel, StreamKind kind) {
  Stop();
  channels_[0] = std::make_unique<LiveChannel>(link_);
  if (prepare) prepare(*channels_[0]);
  gate_.Show(0);
  if (!channels_[0]->Start(channel, gate_.Side(0), kind)) {
    Stop();
    return false;
  }
  shown_ = 0;
  channel_ = channel;
  kind_ = kind;
  state_ = State::kPlaying;
  failure_.clear();
  return true;
}

bool StreamSwitch::SwitchTo(StreamKind kind) {
  if (state_ == State::kIdle) return false;
  if (state_ == State::kSwitching) {
    LiveChannel* pending = Pending();
    if (pending->Kind() == kind) return true;
    // Back to the stream on the screen: the one opening is not needed.
    GiveUp("");
    return kind_ == kind ? true : SwitchTo(kind);
  }
  if (kind == kind_) return false;
  if (!link_.Backend().HasSubStream()) {
    // One stream under both names: the one playing is the other as well.
    kind_ = kind;
    failure_.clear();
    if (on_switched) on_switched(true);
    return true;
  }
  const int side = 1 - shown_;
  auto& fresh = channels_[static_cast<size_t>(side)];
  fresh = std::make_unique<LiveChannel>(link_);
  if (prepare) prepare(*fresh);
  // The sound stays with the stream on the screen until the new one takes over.
  fresh->SetSound(false);
  const uint64_t id = ++switch_id_;
  // Later, not inside the channel's own call: giving up destroys it.
  fresh->on_event = [post = link_.HostOf().post, alive = std::weak_ptr<Alive>(alive_), this,
                     id](LiveChannel::Event e) {
    post([alive, this, id, e] {
      if (alive.lock()) OnPendingEvent(id, e);
    });
  };
  gate_.Arm(side);
  if (!fresh->Start(channel_, gate_.Side(side), kind)) {
    gate_.Arm(-1);
    fresh.reset();
    failure_ = std::string("The ") + StreamKindName(kind) + " stream cannot be shown; the " +
               StreamKindName(kind_) + " stream stays.";
    if (on_switched) on_switched(false);
    return false;
  }
  failure_.clear();
  switch_started_ = link_.HostOf().now();
  state_ = State::kSwitching;
  return true;
}

void StreamSwitch::OnPendingEvent(uint64_t id, LiveChannel::Event e) {
  if (id != switch_id_ || state_ != State::kSwitching) return;
  const char* what = nullptr;
  switch (e) {
    case LiveChannel::Event::kOpened: return;
    case LiveChannel::Event::kOpenFailed: what = "cannot be opened"; break;
    case LiveChannel::Event::kLost: what = "was lost"; break;
    case LiveChannel::Event::kUnreadable: what = "cannot be read"; break;
  }
  const StreamKind kind = Pending()->Kind();
  GiveUp(std::string("The ") + StreamKindName(kind) + " stream " + what + "; the " +
         StreamKindName(kind_) + " stream stays.");
}

void StreamSwitch::OnFlip(int side) {
  if (state_ != State::kSwitching || side == shown_) return;
  LiveChannel* fresh = Side(side);
  if (!fresh) return;
  if (before_handover) before_handover();
  const int old = shown_;
  shown_ = side;
  kind_ = fresh->Kind();
  state_ = State::kPlaying;
  switch_time_ = link_.HostOf().now() - switch_started_;
  fresh->on_event = nullptr;
  // The old stream's pictures no longer reach the screen; it goes now.
  auto gone = std::move(channels_[static_cast<size_t>(old)]);
  const bool sound = sound_;
  gone.reset();
  fresh->SetSound(sound);
  if (on_switched) on_switched(true);
}

void StreamSwitch::GiveUp(const std::string& why) {
  if (state_ != State::kSwitching) return;
  gate_.Arm(-1);
  // It took the screen already, on its display thread: it is shown, and heals as any
  // channel does.
  if (gate_.Shown() != shown_) {
    OnFlip(gate_.Shown());
    return;
  }
  ++switch_id_;
  channels_[static_cast<size_t>(1 - shown_)].reset();
  state_ = State::kPlaying;
  failure_ = why;
  if (on_switched) on_switched(false);
}

void StreamSwitch::Stop() {
  ++switch_id_;
  gate_.Arm(-1);
  for (auto& c : channels_) c.reset();
  gate_.Show(-1);
  state_ = State::kIdle;
  shown_ = -1;
  channel_ = -1;
}

void StreamSwitch::SetSound(bool on) {
  sound_ = on;
  if (LiveChannel* shown = Shown()) shown->SetSound(on);
}

void StreamSwitch::Tick() {
  for (auto& c : channels_)
    if (c) c->Tick();
  if (state_ == State::kSwitching && Pending() &&
      link_.HostOf().now() - switch_started_ >= give_up_after_) {
    const StreamKind kind = Pending()->Kind();
    GiveUp(std::string("The ") + StreamKindName(kind) + " stream shows no picture; the " +
           StreamKindName(kind_) + " stream stays.");
  }
}

}  // namespace session
