// The move between a channel's sub and main stream: the picture gate on its own (two
// sides, one screen), and the switch's rules on a fake clock and a fake backend.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "platform/VideoWindow.h"
#include "session/DeviceLink.h"
#include "session/StreamSwitch.h"

using namespace std::chrono_literals;
using session::PictureGate;
using session::StreamKind;
using session::StreamSwitch;

namespace {

// A screen that takes scaled pictures, and remembers which side each one came from (the
// first byte of the picture).
struct Screen : platform::VideoWindow {
  std::vector<int> shown;  // side of every picture presented
  // Two rows at the stride of 8 that ScaledBuffer reports: 16 bytes, the whole of a 2x2 picture.
  uint8_t buffer[16] = {};
  // Set by ScaledBuffer and cleared by PresentScaled, so a second present without a fresh buffer
  // fails the test.
  bool handed_out = false;
  void ClientSize(int* w, int* h) const override { *w = 2, *h = 2; }
  bool Visible() const override { return true; }
  void Present(const uint8_t* bgr, int, int, int) override { shown.push_back(bgr[0]); }
  void ScaledSize(int, int, int* w, int* h) const override { *w = 2, *h = 2; }
  uint8_t* ScaledBuffer(int, int, int* stride) override {
    handed_out = true;
    *stride = 8;
    return buffer;
  }
  void PresentScaled() override {
    EXPECT_TRUE(handed_out) << "a present without its buffer";
    handed_out = false;
    shown.push_back(buffer[0]);
  }
};

// What a player's display thread does for one picture of a side.
void Picture(PictureGate& gate, int side) {
  int stride = 0;
  uint8_t* p = gate.Side(side)->ScaledBuffer(2, 2, &stride);
  // A failed ASSERT leaves only Picture, not the test that called it, so the checks there still
  // run.
  ASSERT_NE(p, nullptr) << "a side always gets somewhere to draw";
  p[0] = static_cast<uint8_t>(side);
  gate.Side(side)->PresentScaled();
}

struct Gate : ::testing::Test {
  Screen screen;
  // The side handed to the gate's callback at each switch, in order.
  std::vector<int> flips;
  // Declared last because it takes the address of screen and its callback writes to flips; both
  // exist before it and outlive it.
  PictureGate gate{&screen, [this](int side) { flips.push_back(side); }};
};

TEST_F(Gate, TheArmedSideTakesTheScreenWithItsFirstPictureAndTheOldOneIsNotSeenAgain) {
  gate.Show(0);
  Picture(gate, 0);
  Picture(gate, 1);  // not armed: drawn, never shown
  gate.Arm(1);
  // Arming alone changes nothing on the screen: side 0 goes on until side 1 has a picture, which
  // gives the second 0 in the list.
  Picture(gate, 0);
  Picture(gate, 1);
  // Side 1 holds the screen now, so these two pictures of side 0 are drawn and dropped.
  Picture(gate, 0);
  Picture(gate, 0);
  Picture(gate, 1);
  EXPECT_EQ(screen.shown, (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(flips, (std::vector<int>{1}));
  EXPECT_EQ(gate.Shown(), 1);
  // Side 1 drew three pictures, but the one before Arm(1) does not count.
  EXPECT_EQ(gate.Pictures(1), 2u) << "counted from the arming on";
}

TEST_F(Gate, APictureOfTheOldSideBeingDrawnIsFinishedBeforeTheNewOneTakesOver) {
  gate.Show(0);
  gate.Arm(1);
  int stride = 0;
  // Taking the buffer without presenting leaves side 0 in the middle of a picture, as a display
  // thread would be.
  uint8_t* old_picture = gate.Side(0)->ScaledBuffer(2, 2, &stride);
  ASSERT_EQ(old_picture, screen.buffer);
  old_picture[0] = 0;
  Picture(gate, 1);  // meanwhile, on the other display thread
  EXPECT_EQ(gate.Shown(), 0) << "the screen's buffer is the old side's until it presents";
  // Had side 1 been given the screen's buffer above, its byte 1 would have overwritten the 0 and
  // this present would show 1.
  gate.Side(0)->PresentScaled();
  // The present has freed the screen, so this picture of side 1 makes the switch; its earlier one
  // is lost, not kept for later.
  Picture(gate, 1);
  Picture(gate, 0);
  EXPECT_EQ(screen.shown, (std::vector<int>{0, 1}));
  EXPECT_EQ(flips, (std::vector<int>{1}));
}

TEST_F(Gate, UnscaledPicturesFollowTheSameRule) {
  const uint8_t zero[4] = {0}, one[4] = {1};
  gate.Show(0);
  // Present hands over a finished picture with no buffer step before it, so the gate has to decide
  // within this one call.
  gate.Side(0)->Present(zero, 1, 1, 4);
  gate.Side(1)->Present(one, 1, 1, 4);
  gate.Arm(1);
  gate.Side(1)->Present(one, 1, 1, 4);
  gate.Side(0)->Present(zero, 1, 1, 4);
  EXPECT_EQ(screen.shown, (std::vector<int>{0, 1}));
}

TEST_F(Gate, DisarmedOrShownNothingSwitches) {
  gate.Show(0);
  gate.Arm(1);
  // -1 takes the arming back, so the next picture of side 1 is dropped like any unarmed one.
  gate.Arm(-1);
  Picture(gate, 1);
  gate.Arm(0);  // the side shown already
  Picture(gate, 0);
  EXPECT_EQ(screen.shown, (std::vector<int>{0}));
  EXPECT_TRUE(flips.empty());
}

// The switch's rules: the fake backend opens whatever it is asked for (or nothing), and
// the test plays the display thread's part through the gate's windows.
struct Switch : ::testing::Test {
  fake::Host host;
  std::shared_ptr<fake::Backend> backend = std::make_shared<fake::Backend>();
  session::DeviceLink link{backend, host.Make()};
  Screen screen;
  // Built from link and screen, so it is declared after both and destroyed before them.
  std::unique_ptr<StreamSwitch> view = std::make_unique<StreamSwitch>(link, &screen);
  std::vector<bool> told;

  void SetUp() override {
    view->on_switched = [this](bool done) { told.push_back(done); };
    link.Start();
    host.Drain();
    ASSERT_TRUE(link.Online());
    ASSERT_TRUE(view->Start(1, StreamKind::kSub));
    host.Drain();
    // The tests below compare whole lists or counts, so this first open is part of what they
    // expect.
    ASSERT_EQ(backend->kinds, (std::vector<StreamKind>{StreamKind::kSub}));
  }
  // The clock moves before the ticks, so both see the new time; the drain comes last, so the state
  // is settled when a test looks at it.
  void Second() {
    host.Advance(1000ms);
    link.Tick();
    view->Tick();
    host.Drain();
  }
};

TEST_F(Switch, TheMainStreamOpensBesideTheSubAndTheSubClosesOnlyOnceMainIsShown) {
  ASSERT_TRUE(view->SwitchTo(StreamKind::kMain));
  host.Drain();
  EXPECT_EQ(backend->kinds, (std::vector<StreamKind>{StreamKind::kSub, StreamKind::kMain}));
  EXPECT_EQ(backend->opens, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(view->GetState(), StreamSwitch::State::kSwitching);
  EXPECT_EQ(view->Kind(), StreamKind::kSub) << "the sub stream is on the screen";
  Second();
  Second();
  EXPECT_TRUE(backend->closes.empty()) << "no picture of main yet: sub goes on";
  session::LiveChannel* main = view->Pending();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->Kind(), StreamKind::kMain);

  host.Advance(300ms);
  Picture(view->Gate(), 0);
  Picture(view->Gate(), 1);  // main's first picture takes the screen
  Picture(view->Gate(), 0);  // sub's display thread before it stops: not seen
  EXPECT_EQ(screen.shown, (std::vector<int>{0, 1}));
  host.Drain();
  EXPECT_EQ(view->GetState(), StreamSwitch::State::kPlaying);
  EXPECT_EQ(view->Kind(), StreamKind::kMain);
  // The channel that was pending is the one now shown: it was taken over, not opened again.
  EXPECT_EQ(view->Shown(), main);
  EXPECT_EQ(backend->closes.size(), 1u) << "sub closed once main was shown";
  EXPECT_EQ(told, (std::vector<bool>{true}));
  // Two calls of Second() and the 300 ms before the first picture: 1000 + 1000 + 300.
  EXPECT_EQ(view->LastSwitchTime(), 2300ms);
  EXPECT_EQ(view->Failure(), "");
}

struct Failure {
  // Ends up in the test's name, so it must be unique and hold no spaces or punctuation.
  const char* name;
  // Runs with sub playing after SetUp, and has to start the switch to main and bring it to its
  // failure.
  std::function<void(Switch&)> make_it_fail;
  const char* says;
};

class SwitchFails : public Switch, public ::testing::WithParamInterface<Failure> {};

TEST_P(SwitchFails, TheSubStreamStaysOnTheScreenAndTheStatusSaysWhy) {
  const Failure& f = GetParam();
  // An ASSERT that fails in the lambda ends only the lambda; the checks below run all the same.
  f.make_it_fail(*this);
  EXPECT_EQ(view->GetState(), StreamSwitch::State::kPlaying);
  EXPECT_EQ(view->Kind(), StreamKind::kSub);
  EXPECT_EQ(view->Shown()->Kind(), StreamKind::kSub);
  EXPECT_EQ(view->Pending(), nullptr) << "the main stream was given up";
  EXPECT_EQ(view->Failure(), f.says);
  EXPECT_EQ(told, (std::vector<bool>{false}));
  EXPECT_EQ(view->Gate().Shown(), 0);
  // Pictures of sub still reach the screen; a late one of main does not.
  Picture(view->Gate(), 1);
  Picture(view->Gate(), 0);
  EXPECT_EQ(screen.shown, (std::vector<int>{0}));
  // And the next switch may try again.
  backend->open_ok = true;
  // open_ok is put back for the NotOpened case; the other cases never cleared it.
  EXPECT_TRUE(view->SwitchTo(StreamKind::kMain));
  host.Drain();
  EXPECT_EQ(view->GetState(), StreamSwitch::State::kSwitching);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SwitchFails,
    ::testing::Values(
        Failure{"NotOpened",
                [](Switch& t) {
                  t.backend->open_ok = false;
                  // The switch is accepted even though the open will be refused; the refusal shows
                  // in the state and in on_switched.
                  ASSERT_TRUE(t.view->SwitchTo(StreamKind::kMain));
                  t.host.Drain();
                },
                "The main stream cannot be opened; the sub stream stays."},
        Failure{"LostBeforeItsFirstPicture",
                [](Switch& t) {
                  ASSERT_TRUE(t.view->SwitchTo(StreamKind::kMain));
                  t.host.Drain();
                  ASSERT_TRUE(t.backend->sink);
                  // No picture of main has been drawn yet, so the gate still shows side 0 and sub
                  // can simply go on.
                  t.backend->sink->OnStreamLost(1);
                  t.host.Drain();
                },
                "The main stream was lost; the sub stream stays."},
        Failure{"NoPictureInTime",
                [](Switch& t) {
                  ASSERT_TRUE(t.view->SwitchTo(StreamKind::kMain));
                  t.host.Drain();
                  // Nine seconds must still be waiting and the tenth gives up, so the limit lies
                  // above 9000 ms and no higher than 10000 ms.
                  for (int s = 0; s < 9; ++s) {
                    t.Second();
                    ASSERT_EQ(t.view->GetState(), StreamSwitch::State::kSwitching) << s;
                  }
                  t.Second();
                },
                "The main stream shows no picture; the sub stream stays."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Switch, ADeviceWithOneStreamHasNothingToSwitch) {
  backend->sub_stream = false;
  EXPECT_TRUE(view->SwitchTo(StreamKind::kMain));
  host.Drain();
  EXPECT_EQ(backend->opens.size(), 1u) << "no second stream of the same";
  EXPECT_TRUE(backend->closes.empty());
  EXPECT_EQ(view->GetState(), StreamSwitch::State::kPlaying);
  // The kind asked for is reported and on_switched gets true, although the stream opened in SetUp
  // is still the one playing.
  EXPECT_EQ(view->Kind(), StreamKind::kMain);
  EXPECT_EQ(told, (std::vector<bool>{true}));
}

TEST_F(Switch, BackToTheStreamShownWhileSwitchingDropsTheOneOpening) {
  ASSERT_TRUE(view->SwitchTo(StreamKind::kMain));
  host.Drain();
  // Returns true because it calls off a switch under way; the same call at the end finds nothing
  // to do and returns false.
  EXPECT_TRUE(view->SwitchTo(StreamKind::kSub));
  host.Drain();
  EXPECT_EQ(view->GetState(), StreamSwitch::State::kPlaying);
  EXPECT_EQ(view->Kind(), StreamKind::kSub);
  // Turning back is not a failure, so no message is left behind.
  EXPECT_EQ(view->Failure(), "");
  EXPECT_EQ(backend->closes.size(), 1u) << "main closed, sub kept";
  EXPECT_FALSE(view->SwitchTo(StreamKind::kSub)) << "it plays already";
}

}  // namespace
