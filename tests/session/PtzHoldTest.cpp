#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "session/PtzHold.h"

using core::PtzHold;
using Clock = std::chrono::steady_clock;

namespace {

struct Sent {
  PtzHold::Move move;
  Clock::time_point at;
  std::thread::id thread;
};

class Recorder {
 public:
  PtzHold::Sender Sender() {
    return [this](const PtzHold::Move& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back({m, Clock::now(), std::this_thread::get_id()});
    };
  }
  std::vector<Sent> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

const NetLoginHandle kLogin = 0x1234;

}  // namespace

TEST(PtzHold, RepeatedPressesOfAHeldMotionSendOneStartAndTheStopAtRelease) {
  Recorder rec;
  PtzHold hold(rec.Sender());
  hold.Press(kLogin, 2, 0);
  for (int i = 0; i < 30; ++i) hold.Press(kLogin, 2, 0);  // auto-repeat
  EXPECT_TRUE(hold.Held());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Clock::time_point released = Clock::now();
  hold.Release();
  hold.Flush();
  std::vector<Sent> sent = rec.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].move.start);
  EXPECT_FALSE(sent[1].move.start);
  EXPECT_EQ(sent[1].move.channel, 2);
  EXPECT_EQ(sent[1].move.login, kLogin);
  EXPECT_LT(sent[1].at - released, std::chrono::milliseconds(250));
  EXPECT_NE(sent[0].thread, std::this_thread::get_id());
}

TEST(PtzHold, ATapStillMovesOneStepAndAQuickSecondTapJoinsIt) {
  Recorder rec;
  PtzHold hold(rec.Sender());
  hold.Press(kLogin, 0, 3);
  hold.Release();
  hold.Flush();
  std::vector<Sent> sent = rec.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1].at - sent[0].at, PtzHold::kMinMove);

  // Taps faster than a step: the motion goes on instead of piling up starts and stops.
  for (int i = 0; i < 10; ++i) {
    hold.Press(kLogin, 0, 4);
    hold.Release();
  }
  hold.Flush();
  sent = rec.Take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].move.command, 4);
  EXPECT_TRUE(sent[2].move.start);
  EXPECT_FALSE(sent[3].move.start);
}

TEST(PtzHold, AnotherMotionStopsTheHeldOneAndTheEndStopsWhatIsHeld) {
  Recorder rec;
  {
    PtzHold hold(rec.Sender());
    hold.Press(kLogin, 1, 2);
    hold.Press(kLogin, 1, 3);
    hold.Release();  // nothing held: ignored
    hold.Release();
    hold.Press(kLogin, 1, 0);
  }  // ends while up is held
  std::vector<Sent> sent = rec.Take();
  const struct {
    int command;
    bool start;
  } want[] = {{2, true}, {2, false}, {3, true}, {3, false}, {0, true}, {0, false}};
  ASSERT_EQ(sent.size(), std::size(want));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].move.command, want[i].command);
    EXPECT_EQ(sent[i].move.start, want[i].start);
  }
}

// A release and a press of the same motion in quick succession (an auto-repeat the window
// did not recognise as one) leave the motion going: no stop, no second start.
TEST(PtzHold, AReleaseFollowedAtOnceByAPressIsNoStop) {
  Recorder rec;
  PtzHold hold(rec.Sender());
  hold.Press(kLogin, 0, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the shortest move
  for (int i = 0; i < 5; ++i) {
    hold.Release();
    hold.Press(kLogin, 0, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  hold.Release();
  hold.Flush();
  std::vector<Sent> sent = rec.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].move.start);
  EXPECT_FALSE(sent[1].move.start);
}

// The bound on its own clock: signs move the deadline, nothing else does, and a hold
// that is not on never runs out.
TEST(HoldLease, RunsOutOnlyAfterTheBoundWithoutASign) {
  using std::chrono::milliseconds;
  const Clock::time_point t0{std::chrono::seconds(1000)};
  const struct {
    const char* what;
    std::vector<int> signs_ms;  // renewals after the start
    bool ended;
    int asked_ms;
    bool expired;
  } cases[] = {
      {"fresh hold", {}, false, 0, false},
      {"just before the bound", {}, false, 1999, false},
      {"at the bound", {}, false, 2000, true},
      {"auto-repeat every 33 ms for 3 s", {33, 66, 99, 1500, 2900, 3000}, false, 4999, false},
      {"repeats stop at 3 s", {33, 66, 99, 1500, 2900, 3000}, false, 5000, true},
      {"a sign from the past moves nothing", {-500}, false, 2000, true},
      {"released", {}, true, 10000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::HoldLease lease(milliseconds(2000));
    EXPECT_FALSE(lease.Expired(t0 + std::chrono::hours(1)));
    lease.Begin(t0);
    for (int ms : c.signs_ms) lease.Renew(t0 + milliseconds(ms));
    if (c.ended) lease.End();
    EXPECT_EQ(lease.Expired(t0 + milliseconds(c.asked_ms)), c.expired);
  }
  core::HoldLease idle(milliseconds(2000));
  idle.Renew(t0);  // a sign without a hold starts nothing
  EXPECT_FALSE(idle.Active());
}

// On the hold's thread: a press never released is stopped at the bound, while one whose
// press is renewed goes on until it is released.
TEST(PtzHold, AHoldWithoutSignsStopsAtTheBound) {
  const auto bound = std::chrono::milliseconds(500);
  Recorder rec;
  PtzHold hold(rec.Sender(), bound);
  const Clock::time_point pressed = Clock::now();
  hold.Press(kLogin, 0, 2);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && rec.Take().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return rec.Take().size() == 2;
  }());
  std::vector<Sent> sent = rec.Take();
  EXPECT_FALSE(sent[1].move.start);
  EXPECT_GE(sent[1].at - pressed, bound);
  EXPECT_FALSE(hold.Held());
  EXPECT_EQ(hold.Expired(), 1);
  hold.Release();  // the late release finds nothing held
  hold.Flush();
  EXPECT_EQ(rec.Take().size(), 2u);

  // Renewed (the window saw the button still down, or a key's auto-repeat) for three
  // bounds: no stop until the release.
  hold.Press(kLogin, 0, 3);
  const Clock::time_point until = Clock::now() + 3 * bound;
  while (Clock::now() < until) {
    hold.Renew();
    hold.Press(kLogin, 0, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(hold.Held());
  EXPECT_EQ(rec.Take().size(), 3u);
  hold.Release();
  hold.Flush();
  sent = rec.Take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(sent[3].move.start);
  EXPECT_EQ(hold.Expired(), 1);
}
