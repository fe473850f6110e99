// A backend's login on the task's own thread: its outcome is taken once, a login given
// up is cancelled at once, and one that still succeeds after it was given up is logged
// out, so no camera session is left open behind a closed dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/WaitFor.h"
#include "session/LoginTask.h"

namespace {

// Login blocks until released or cancelled; counts what was called.
class HeldBackend : public session::LinkBackend {
 public:
  explicit HeldBackend(int32_t result, bool succeed_when_cancelled = false)
      : result_(result), succeed_when_cancelled_(succeed_when_cancelled) {}
  void SetLostNotice(LostNotice) override {}
  int32_t Login(session::LinkInfo* info, std::string* reason) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_ || cancelled_; });
    if (cancelled_ && !succeed_when_cancelled_) {
      *reason = "given up";
      return -1;
    }
    info->channel_count = 3;
    if (result_ != 0) *reason = "refused";
    return result_;
  }
  void Logout() override { ++logouts; }
  std::unique_ptr<session::LinkStream> OpenStream(int32_t, session::StreamKind,
                                                  std::shared_ptr<session::StreamSink>) override {
    return nullptr;
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    cv_.notify_all();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
  }
  bool Cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }
  std::atomic<int> logouts{0};

 private:
  const int32_t result_;
  const bool succeed_when_cancelled_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false, cancelled_ = false;
};

template <class F>
bool WaitFor(F done) {
  return testsupport::WaitFor(done, 30000);
}

TEST(LoginTask, ABackendsOutcomeIsTakenOnceWithItsReason) {
  for (int32_t result : {0, -7}) {
    SCOPED_TRACE(result);
    auto backend = std::make_shared<HeldBackend>(result);
    std::atomic<bool> told{false};
    core::LoginTask task;
    task.Start(backend, [&] { told = true; });
    ASSERT_TRUE(backend->WaitEntered());
    EXPECT_TRUE(task.Running());
    backend->Release();
    ASSERT_TRUE(WaitFor([&] { return told.load(); }));
    core::LoginTask::Outcome o;
    ASSERT_TRUE(task.Take(&o));
    EXPECT_EQ(o.result, result);
    EXPECT_EQ(o.link_info.channel_count, 3);
    EXPECT_EQ(o.reason, result == 0 ? "" : "refused");
    EXPECT_FALSE(task.Take(&o));
    // Taken, the login is the caller's: the task's end does not log it out.
    task.Abandon();
    EXPECT_EQ(backend->logouts, 0);
  }
}

TEST(LoginTask, GivenUpALoginIsCancelledAndOneThatStillSucceedsIsLoggedOut) {
  {
    auto backend = std::make_shared<HeldBackend>(0);
    std::atomic<bool> told{false};
    core::LoginTask task;
    task.Start(backend, [&] { told = true; });
    ASSERT_TRUE(backend->WaitEntered());
    task.Abandon();
    EXPECT_TRUE(backend->Cancelled());
    EXPECT_EQ(backend->logouts, 0);  // it failed: nothing to log out
    EXPECT_FALSE(told);
  }
  {
    auto backend = std::make_shared<HeldBackend>(0, true);
    std::atomic<bool> told{false};
    core::LoginTask task;
    task.Start(backend, [&] { told = true; });
    ASSERT_TRUE(backend->WaitEntered());
    task.Abandon();
    EXPECT_TRUE(WaitFor([&] { return backend->logouts.load() == 1; }));
    EXPECT_FALSE(told);
  }
  {
    // Ended, never taken, then given up: logged out too.
    auto backend = std::make_shared<HeldBackend>(0);
    std::atomic<bool> told{false};
    core::LoginTask task;
    task.Start(backend, [&] { told = true; });
    backend->Release();
    ASSERT_TRUE(WaitFor([&] { return told.load(); }));
    task.Abandon();
    EXPECT_EQ(backend->logouts, 1);
  }
}

}  // namespace
