#include "session/LiveChannel.h"

#include "session/StatusText.h"
#include "session/StreamHistory.h"
#include "session/Worker.h"

namespace session {

struct LiveChannel::Tap {
  std::mutex mutex;  // guards tap and the histories; held across the call into the tap
  std::shared_ptr<RecordingTap> tap;
  // Since the last key frame, for a recording begun now: the bytes of a recorder's
  // channel, the frames of a camera's.
  StreamHistory history;
  FrameHistory frames;
};

// What the network thread reaches of a channel: one per opening, so that a late piece or
// a late loss of a stream already replaced counts for nothing.
struct LiveChannel::Feed : StreamSink {
  Feed(PLAYER_HANDLE p, std::shared_ptr<Tap> t, std::function<void()> lost)
      : player(p), tap(std::move(t)), on_lost(std::move(lost)) {}

  void OnStreamBytes(const uint8_t* bytes, uint32_t count) override {
    if (!attached.load(std::memory_order_acquire)) return;
    this->bytes.fetch_add(count, std::memory_order_relaxed);
    if (Player_InputDataNoWait(player, bytes, count) != 0)
      dropped.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(tap->mutex);
    // Closed meanwhile: the history and the tap already belong to the next stream.
    if (!attached.load(std::memory_order_acquire)) return;
    tap->history.Append(bytes, count);
    if (tap->tap) tap->tap->OnStreamBytes(bytes, count);
  }
  void OnStreamFrame(const PLAYER_FRAME& frame) override {
    if (!attached.load(std::memory_order_acquire)) return;
    this->bytes.fetch_add(frame.length, std::memory_order_relaxed);
    if (Player_InputFrame(player, &frame) != 0) dropped.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(tap->mutex);
    if (!attached.load(std::memory_order_acquire)) return;
    tap->frames.Append(frame);
    if (tap->tap) tap->tap->OnStreamFrame(frame);
  }
  void OnStreamLost(int32_t) override {
    if (!attached.load(std::memory_order_acquire) || lost.exchange(true)) return;
    on_lost();  // posts
  }

  const PLAYER_HANDLE player;
  const std::shared_ptr<Tap> tap;
  const std::function<void()> on_lost;
  std::atomic<bool> attached{true};
  std::atomic<bool> lost{false};
  std::atomic<uint64_t> bytes{0};  // since the last Tick
  std::atomic<uint64_t> dropped{0};
};

LiveChannel::LiveChannel(DeviceLink& link, PLAYER_HANDLE player)
    : link_(link),
      own_player_(player == 0),
      player_(player ? player : Player_Create()),
      tap_(std::make_shared<Tap>()) {
  if (!link_.HostOf().run_off) worker_ = std::make_unique<Worker>();
  observer_ = link_.AddObserver([this](const LinkStatus& s) { OnLink(s); });
}

LiveChannel::~LiveChannel() {
  link_.RemoveObserver(observer_);
  alive_.reset();
  Stop();
  if (own_player_) Player_Destroy(player_);
}

void LiveChannel::RunOff(Job job) {
  if (worker_) worker_->Run(std::move(job));
  else link_.HostOf().run_off(std::move(job));
}

bool LiveChannel::Start(int32_t channel, platform::VideoWindow* window, StreamKind kind) {
  Stop();
  if (!player_) return false;
  Player_EnableAudio(player_, sound_ ? 1 : 0);
  if (Player_Play(player_, window) != 0) return false;
  channel_ = channel;
  kind_ = kind;
  window_ = window;
  health_.Reset();
  reconnecting_ = false;
  average_.Restart();
  rate_kbps_ = 0;
  dropped_before_ = 0;
  state_ = State::kNoLink;
  if (link_.Online()) Open();
  return true;
}

void LiveChannel::Stop() {
  CloseStream(false);
  if (state_ != State::kStopped && player_) Player_Stop(player_);
  state_ = State::kStopped;
  rate_kbps_ = 0;
}

void LiveChannel::Open() {
  state_ = State::kOpening;
  const uint64_t id = ++open_id_;
  std::weak_ptr<Alive> alive = alive_;
  auto post = link_.HostOf().post;
  feed_ = std::make_shared<Feed>(player_, tap_, [post, alive, this, id] {
    post([alive, this, id] {
      if (alive.lock()) OnStreamLost(id);
    });
  });
  RunOff([backend = link_.SharedBackend(), feed = feed_, channel = channel_, kind = kind_, post,
          alive, this, id] {
    std::shared_ptr<LinkStream> stream = backend->OpenStream(channel, kind, feed);
    post([backend, alive, this, id, stream] {
      // The channel gone meanwhile: the stream closes with the last copy of this job.
      if (alive.lock()) OnOpened(id, stream);
    });
  });
}

void LiveChannel::OnOpened(uint64_t id, std::shared_ptr<LinkStream> stream) {
  if (id != open_id_ || state_ != State::kOpening) {
    // Stopped or replaced while it opened.
    if (stream) RunOff([backend = link_.SharedBackend(), stream] { stream->Close(false); });
    return;
  }
  const Clock::time_point now = link_.HostOf().now();
  if (!stream) {
    if (feed_) feed_->attached.store(false, std::memory_order_release);
    feed_.reset();
    health_.Lost(now);
    state_ = State::kWaiting;
    Tell(Event::kOpenFailed);
    return;
  }
  stream_ = std::move(stream);
  state_ = State::kPlaying;
  health_.Opening(now);
  pictures_seen_ = Player_GetPictureCount(player_);
  Tell(Event::kOpened);
}

void LiveChannel::OnStreamLost(uint64_t id) {
  if (id != open_id_ || state_ != State::kPlaying) return;
  Heal(false);
}

void LiveChannel::CloseStream(bool fresh) {
  ++open_id_;  // an opening under way is dropped when it ends
  if (feed_) {
    feed_->attached.store(false, std::memory_order_release);
    dropped_before_ += feed_->dropped.load(std::memory_order_relaxed);
    feed_.reset();
    // The next stream starts afresh: nothing of this one is the picture any more.
    std::lock_guard<std::mutex> lock(tap_->mutex);
    tap_->history.Clear();
    tap_->frames.Clear();
    if (tap_->tap) tap_->tap->OnStreamLost();
  }
  if (stream_) {
    RunOff([backend = link_.SharedBackend(), stream = std::move(stream_), fresh] {
      stream->Close(fresh);
    });
    stream_.reset();
  }
}

void LiveChannel::Heal(bool unreadable) {
  // A new media connection: one that is silent or gone, or whose bytes make no picture,
  // is not used again.
  CloseStream(true);
  health_.Lost(link_.HostOf().now());
  reconnecting_ = true;
  // The player starts over at the next stream's first key frame: nothing of the old
  // stream is mixed into it.
  Player_Stop(player_);
  state_ = State::kWaiting;
  Tell(unreadable ? Event::kUnreadable : Event::kLost);
}

bool LiveChannel::PlayerRestart() {
  Player_Stop(player_);
  Player_EnableAudio(player_, sound_ ? 1 : 0);
  return Player_Play(player_, window_) == 0;
}

void LiveChannel::OnLink(const LinkStatus& status) {
  if (state_ == State::kStopped) return;
  if (status.state == LinkState::kOnline) {
    if (state_ != State::kNoLink) return;
    health_.Reset();
    if (PlayerRestart()) Open();
    return;
  }
  if (state_ == State::kNoLink) return;
  // The login is gone, and its streams with it; the link logs in again.
  CloseStream(false);
  Player_Stop(player_);
  state_ = State::kNoLink;
}

void LiveChannel::Tick() {
  if (state_ == State::kStopped) return;
  uint64_t bytes = 0;
  if (feed_) bytes = feed_->bytes.exchange(0, std::memory_order_relaxed);
  rate_kbps_ = average_.Sample(static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
  const Clock::time_point now = link_.HostOf().now();
  if (state_ == State::kPlaying) {
    const uint64_t pictures = Player_GetPictureCount(player_);
    // A picture refused as above CIF, or for what it is (10-bit, 4:2:2...), is a stream read
    // well enough to refuse it.
    const bool readable =
        pictures != pictures_seen_ || Player_IsAboveCif(player_) == 1 || !Refusal().empty();
    pictures_seen_ = pictures;
    if (bytes > 0) reconnecting_ = false;
    health_.Observe(now, readable, bytes > 0);
    if (health_.Unreadable(now)) Heal(true);
    return;
  }
  if (state_ == State::kWaiting && health_.ReopenDue(now) && link_.Online()) {
    if (PlayerRestart()) Open();
  }
}

uint64_t LiveChannel::Dropped() const {
  return dropped_before_ + (feed_ ? feed_->dropped.load(std::memory_order_relaxed) : 0);
}

std::string LiveChannel::Refusal() const {
  char text[256];
  return Player_GetRefusal(player_, text, sizeof text) == 0 ? text : "";
}

std::string LiveChannel::StatusText() const {
  switch (state_) {
    case State::kStopped: return {};
    case State::kNoLink: return kTextReconnecting;
    case State::kWaiting:
      return health_.CannotBeRead() ? kTextCannotRead : kTextReconnecting;
    case State::kOpening:
    case State::kPlaying: break;
  }
  // Reopened after a loss: it is still reconnecting until the new stream's bytes come.
  if (reconnecting_) return health_.CannotBeRead() ? kTextCannotRead : kTextReconnecting;
  if (AboveCif() == 1) return core::kTextAboveCif;
  const std::string refusal = Refusal();
  if (!refusal.empty()) return refusal;
  const int32_t fps = ShownRate();
  if (rate_kbps_ < 1 || fps < 1) return health_.CannotBeRead() ? kTextCannotRead : core::kTextBuffering;
  return core::RateText(rate_kbps_, fps);
}

void LiveChannel::SetSound(bool on) {
  sound_ = on;
  if (state_ != State::kStopped && player_) Player_EnableAudio(player_, on ? 1 : 0);
}

void LiveChannel::SetRecordingTap(std::shared_ptr<RecordingTap> tap) {
  std::lock_guard<std::mutex> lock(tap_->mutex);
  if (tap && tap != tap_->tap) {
    const std::vector<uint8_t>& kept = tap_->history.Bytes();
    if (!kept.empty()) tap->OnHistory(kept.data(), static_cast<uint32_t>(kept.size()));
    tap_->frames.ForEach([&tap](const PLAYER_FRAME& f) { tap->OnStreamFrame(f); });
  }
  tap_->tap = std::move(tap);
}

}  // namespace session
