#include "session/PtzHold.h"

#include <algorithm>

namespace core {

PtzHold::PtzHold(Sender sender, std::chrono::milliseconds bound)
    : sender_(std::move(sender)), lease_(bound), thread_([this] { Run(); }) {}

PtzHold::~PtzHold() {
  Release();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PtzHold::Press(NetLoginHandle login, int32_t channel, int32_t command) {
  const Move start{login, channel, command, true};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ && held_->SameMotion(start)) {
      lease_.Renew(std::chrono::steady_clock::now());
      return;
    }
    if (held_) {
      queue_.push_back({held_->login, held_->channel, held_->command, false});
      held_.reset();
    }
    held_ = start;
    lease_.Begin(std::chrono::steady_clock::now());
    // Pressed again before the stop of the last tap went out: that motion just goes on.
    if (!queue_.empty() && !queue_.back().start && queue_.back().SameMotion(start)) queue_.pop_back();
    else queue_.push_back(start);
  }
  wake_.notify_all();
}

void PtzHold::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_) return;
    Move stop = *held_;
    stop.start = false;
    stop.queued = std::chrono::steady_clock::now();
    queue_.push_back(stop);
    held_.reset();
    lease_.End();
  }
  wake_.notify_all();
}

void PtzHold::Renew() {
  std::lock_guard<std::mutex> lock(mutex_);
  lease_.Renew(std::chrono::steady_clock::now());
}

bool PtzHold::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.has_value();
}

int PtzHold::Expired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return expired_;
}

void PtzHold::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !sending_; });
}

void PtzHold::Run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point started{};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!quit_ && queue_.empty()) {
      if (!held_ || !lease_.Active()) {
        wake_.wait(lock);
        continue;
      }
      // Nothing to send while a motion is held: wait for its bound. A renewal only moves
      // the deadline later, so waking early and looking again is enough.
      if (lease_.Expired(Clock::now())) {
        Move stop = *held_;
        stop.start = false;
        stop.queued = Clock::now() - kReleaseGrace;  // no auto-repeat to wait for: at once
        queue_.push_back(stop);
        held_.reset();
        lease_.End();
        ++expired_;
        break;
      }
      wake_.wait_until(lock, lease_.Deadline());
    }
    if (queue_.empty()) break;  // quit with nothing left
    if (!queue_.front().start) {
      // A stop waits out the shortest move and the grace after a release, unless the
      // same motion is pressed again meanwhile and takes the stop back off the queue.
      const Clock::time_point until = std::max(started + kMinMove, queue_.front().queued + kReleaseGrace);
      wake_.wait_until(lock, until, [this] { return queue_.empty() || queue_.front().start; });
      if (queue_.empty() || queue_.front().start) continue;
    }
    const Move m = queue_.front();
    queue_.pop_front();
    sending_ = true;
    lock.unlock();
    sender_(m);
    // The shortest move counts from when the start has gone out, however long sending took.
    if (m.start) started = Clock::now();
    lock.lock();
    sending_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

void PtzHold::SendToDevice(const Move& m) {
  const int32_t param1 = (m.command >= 32 && m.command <= 35) ? 6 : 0;
  NetClient_PTZMove(m.login, m.channel, m.command, param1, 6, 0, m.start ? 0 : 1);
}

}  // namespace core
