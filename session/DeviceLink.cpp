#include "session/DeviceLink.h"

#include <algorithm>

#include "session/StatusText.h"
#include "session/Worker.h"

namespace session {

const char* StreamKindName(StreamKind kind) { return kind == StreamKind::kSub ? "sub" : "main"; }

std::string LinkStatus::Text() const {
  switch (state) {
    case LinkState::kConnecting: return core::kTextConnecting;
    case LinkState::kLost: return core::kTextDisconnected;
    case LinkState::kWaiting: return core::ReconnectingText(seconds);
    case LinkState::kRefused: return reason;
    case LinkState::kIdle:
    case LinkState::kOnline: break;
  }
  return {};
}

namespace {
LinkStatus StatusOf(LinkState state) {
  LinkStatus s;
  s.state = state;
  return s;
}
}  // namespace

DeviceLink::DeviceLink(std::shared_ptr<LinkBackend> backend, Host host)
    : backend_(std::move(backend)), host_(std::move(host)) {
  if (!host_.run_off) worker_ = std::make_unique<Worker>();
  std::weak_ptr<Alive> alive = alive_;
  auto post = host_.post;
  backend_->SetLostNotice([post, alive, this](bool dead) {
    // The network thread: only post.
    post([alive, this, dead] {
      if (alive.lock()) OnLost(dead);
    });
  });
}

DeviceLink::~DeviceLink() {
  alive_.reset();
  backend_->Cancel();
  // After any login still under way, on the same worker: a login that succeeds after
  // the link is gone is logged out all the same.
  RunOff([backend = backend_] { backend->Logout(); });
}

void DeviceLink::RunOff(Job job) {
  if (worker_) worker_->Run(std::move(job));
  else host_.run_off(std::move(job));
}

void DeviceLink::Start() {
  started_ = true;
  backoff_.Reset();
  Attempt();
}

void DeviceLink::StartOnline(const LinkInfo& info) {
  started_ = true;
  backoff_.Reset();
  ++attempt_;
  info_ = info;
  ++generation_;
  backoff_.Succeeded(host_.now());
  Set(StatusOf(LinkState::kOnline));
}

void DeviceLink::RetryNow() {
  if (started_ && status_.state == LinkState::kWaiting) Attempt();
}

void DeviceLink::Stop() {
  if (!started_) return;
  started_ = false;
  ++attempt_;  // a login still under way is no longer waited for
  backend_->Cancel();
  RunOff([backend = backend_] { backend->Logout(); });
  Set(LinkStatus{});
}

void DeviceLink::Attempt() {
  const uint64_t attempt = ++attempt_;
  Set(StatusOf(LinkState::kConnecting));
  std::weak_ptr<Alive> alive = alive_;
  auto post = host_.post;
  RunOff([backend = backend_, post, alive, this, attempt] {
    LinkInfo info;
    std::string reason;
    const int32_t result = backend->Login(&info, &reason);
    post([alive, this, attempt, result, info, reason] {
      if (alive.lock()) OnLoginDone(attempt, result, info, reason);
    });
  });
}

void DeviceLink::OnLoginDone(uint64_t attempt, int32_t result, const LinkInfo& info,
                             const std::string& reason) {
  if (attempt != attempt_ || !started_) return;
  const Clock::time_point now = host_.now();
  if (result == 0) {
    info_ = info;
    ++generation_;
    backoff_.Succeeded(now);
    Set(StatusOf(LinkState::kOnline));
    // The device closed the connection right after its reply: a loss like any other.
    if (lost_attempt_ == attempt) OnLost(lost_dead_);
    return;
  }
  LinkStatus refused = StatusOf(LinkState::kRefused);
  refused.result = result;
  refused.reason = reason;
  Set(refused);
  // An observer may have stopped the link on hearing it (a first login that failed).
  if (started_ && status_.state == LinkState::kRefused) WaitBeforeNextAttempt();
}

void DeviceLink::OnLost(bool dead) {
  if (started_ && status_.state == LinkState::kConnecting) {
    lost_attempt_ = attempt_;
    lost_dead_ = dead;
  }
  if (!started_ || status_.state != LinkState::kOnline) return;
  RunOff([backend = backend_] { backend->Logout(); });
  LinkStatus lost = StatusOf(LinkState::kLost);
  lost.dead = dead;
  Set(lost);
  if (started_ && status_.state == LinkState::kLost) WaitBeforeNextAttempt();
}

void DeviceLink::WaitBeforeNextAttempt() {
  const Clock::time_point now = host_.now();
  retry_at_ = now + backoff_.Failed(now);
  LinkStatus waiting = StatusOf(LinkState::kWaiting);
  waiting.seconds = static_cast<int>(
      std::chrono::ceil<std::chrono::seconds>(retry_at_ - now).count());
  Set(waiting);
}

void DeviceLink::Tick() {
  if (!started_ || status_.state != LinkState::kWaiting) return;
  const Clock::time_point now = host_.now();
  if (now >= retry_at_ || backend_->SeenBack()) {
    Attempt();
    return;
  }
  const int left =
      static_cast<int>(std::chrono::ceil<std::chrono::seconds>(retry_at_ - now).count());
  if (left == status_.seconds) return;
  LinkStatus waiting = StatusOf(LinkState::kWaiting);
  waiting.seconds = left;
  Set(waiting);
}

void DeviceLink::Set(LinkStatus status) {
  status_ = std::move(status);
  // A copy: an observer may add or remove observers, or change the state again.
  const LinkStatus told = status_;
  std::vector<int> ids;
  for (const Entry& e : observers_) ids.push_back(e.id);
  for (int id : ids) {
    const auto it = std::find_if(observers_.begin(), observers_.end(),
                                 [id](const Entry& e) { return e.id == id; });
    if (it == observers_.end()) continue;
    Observer observer = it->observer;  // the entry may go while it runs
    observer(told);
  }
}

int DeviceLink::AddObserver(Observer observer) {
  const int id = next_observer_++;
  observers_.push_back({id, std::move(observer)});
  return id;
}

void DeviceLink::RemoveObserver(int id) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [id](const Entry& e) { return e.id == id; }),
                   observers_.end());
}

}  // namespace session
