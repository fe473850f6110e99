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
