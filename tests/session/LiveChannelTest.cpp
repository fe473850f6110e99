// A live channel's healing, figures and recording tap on a fake clock: the stream comes
// from a fake backend, the player is the real one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "platform/VideoWindow.h"
#include "session/DeviceLink.h"
#include "session/LiveChannel.h"

using namespace std::chrono_literals;
using session::LiveChannel;

namespace {

// Has no area and drops each picture, so the real player can run without a display.
struct Window : platform::VideoWindow {
  void ClientSize(int* w, int* h) const override { *w = *h = 0; }
  bool Visible() const override { return true; }
  void Present(const uint8_t*, int, int, int) override {}
};

struct Tap : session::RecordingTap {
  std::vector<uint8_t> bytes;
  void OnStreamBytes(const uint8_t* b, uint32_t n) override { bytes.insert(bytes.end(), b, b + n); }
};

// The order of the members matters: the host's functions point back into host, and the channel is
// built on link. Destruction runs in reverse, so the channel goes first and the host outlives
// both.
struct Channel : ::testing::Test {
  fake::Host host;
  std::shared_ptr<fake::Backend> backend = std::make_shared<fake::Backend>();
  session::DeviceLink link{backend, host.Make()};
  Window window;
  std::unique_ptr<LiveChannel> channel = std::make_unique<LiveChannel>(link);
  std::vector<LiveChannel::Event> events;

  // Brings the link online before each test body; the backend accepts the login because no result
  // is queued.
  void SetUp() override {
    channel->on_event = [this](LiveChannel::Event e) { events.push_back(e); };
    link.Start();
    host.Drain();
    ASSERT_TRUE(link.Online());
  }
  // One second of the program's life: both ticks see the new time, and the drain finishes whatever
  // they asked for, so a login or open begun in this second is done on return.
  void Second() {
    host.Advance(1000ms);
    link.Tick();
    channel->Tick();
    host.Drain();
  }
  // Bytes that never form a picture.
  void Garbage() {
    static const uint8_t junk[64] = {0x5a, 0x01, 0xff, 0x00, 0x13};
    // The backend drops its sink when the stream closes, so between two streams this does nothing.
    if (backend->sink) backend->sink->OnStreamBytes(junk, sizeof junk);
  }
};

TEST_F(Channel, OpensOffTheCallersThreadOnceTheLinkIsOnline) {
  ASSERT_TRUE(channel->Start(2, &window));
  EXPECT_EQ(channel->GetState(), LiveChannel::State::kOpening);
  EXPECT_TRUE(backend->opens.empty()) << "Start only asks for the stream";
  EXPECT_EQ(channel->StatusText(), "Buffering now...");
  host.Drain();
  EXPECT_EQ(backend->opens, (std::vector<int32_t>{2}));
  EXPECT_EQ(channel->GetState(), LiveChannel::State::kPlaying);
  EXPECT_EQ(events, (std::vector<LiveChannel::Event>{LiveChannel::Event::kOpened}));
}

// Nine seconds of unreadable bytes are tolerated and the tenth closes the stream. The channel then
// waits 1 s, reopens, gives up after ten more seconds and waits 2 s before the third open.
TEST_F(Channel, BytesThatNeverFormAPictureGetANewConnectionAndSaySo) {
  ASSERT_TRUE(channel->Start(0, &window));
  host.Drain();
  for (int s = 0; s < 9; ++s) {
    Garbage();
    Second();
    ASSERT_EQ(channel->GetState(), LiveChannel::State::kPlaying) << "second " << s;
  }
  Garbage();
  Second();  // ten seconds without a picture
  EXPECT_EQ(channel->GetState(), LiveChannel::State::kWaiting);
  EXPECT_EQ(backend->closes, (std::vector<bool>{true})) << "closed with its media connection";
  EXPECT_EQ(channel->StatusText(), "The stream cannot be read.");
  Second();
  EXPECT_EQ(backend->opens.size(), 2u) << "reopened after the first pause";
  EXPECT_EQ(channel->StatusText(), "The stream cannot be read.")
      << "until a picture comes, the stream is still the unreadable one";
  // The stream was reopened inside the last Second, so these ten rounds all feed the new one and
  // end in the second close.
  for (int s = 0; s < 10; ++s) {
    Garbage();
    Second();
  }
  EXPECT_EQ(backend->closes.size(), 2u);
  Second();
  EXPECT_EQ(backend->opens.size(), 2u) << "the second pause is longer";
  Second();
  EXPECT_EQ(backend->opens.size(), 3u);
}

TEST_F(Channel, ALostStreamIsReopenedAndItsLateNoticesCountForNothing) {
  ASSERT_TRUE(channel->Start(1, &window));
  host.Drain();
  // Holds the first stream's sink, because the backend lets go of it on close and later keeps the
  // new stream's; the late calls below need the old one.
  auto old = backend->sink;
  old->OnStreamLost(1);
  host.Drain();
  EXPECT_EQ(channel->GetState(), LiveChannel::State::kWaiting);
  EXPECT_EQ(channel->StatusText(), "Reconnecting...");
  Second();
  ASSERT_EQ(backend->opens, (std::vector<int32_t>{1, 1}));
  ASSERT_EQ(channel->GetState(), LiveChannel::State::kPlaying);
  old->OnStreamLost(1);  // the replaced stream once more
  const uint8_t piece[100] = {};
  old->OnStreamBytes(piece, sizeof piece);
  host.Drain();
  EXPECT_EQ(channel->GetState(), LiveChannel::State::kPlaying);
  Second();
  EXPECT_EQ(channel->BitRateKbps(), 0) << "the old stream's bytes are not counted";
}

// A lost login leaves the channel in kNoLink, not in kWaiting as after a lost stream: it reopens
// when the link is back.
TEST_F(Channel, TheLinksLossClosesTheStreamAndItsReturnReopensIt) {
  ASSERT_TRUE(channel->Start(3, &window));
  host.Drain();
  backend->notice();
  host.Drain();
  EXPECT_EQ(channel->GetState(), LiveChannel::State::kNoLink);
  EXPECT_EQ(channel->StatusText(), "Reconnecting...");
  EXPECT_EQ(backend->closes.size(), 1u);
  // The link has its own pause before it logs in again, so the loop allows up to three seconds and
  // stops as soon as it is online.
  for (int s = 0; s < 3 && !link.Online(); ++s) Second();
  ASSERT_TRUE(link.Online());
  host.Drain();
  EXPECT_EQ(backend->opens, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(channel->GetState(), LiveChannel::State::kPlaying);
}

// The tap belongs to the channel, not to one stream: 3 bytes from the first stream and 2 from its
// successor land in the same list. No drain is needed before the check, so the bytes reach the tap
// within the sink's own call.
TEST_F(Channel, TheTapGetsEveryPieceAcrossReopeningsAndNothingOnceDetached) {
  auto tap = std::make_shared<Tap>();
  channel->SetRecordingTap(tap);
  ASSERT_TRUE(channel->Start(0, &window));
  host.Drain();
  const uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  backend->sink->OnStreamBytes(a, sizeof a);
  backend->sink->OnStreamLost(1);
  host.Drain();
  Second();
  // The sink is null until the channel has reopened, and the next line goes through it.
  ASSERT_TRUE(backend->sink);
  backend->sink->OnStreamBytes(b, sizeof b);
  EXPECT_EQ(tap->bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  channel->SetRecordingTap(nullptr);
  backend->sink->OnStreamBytes(a, sizeof a);
  EXPECT_EQ(tap->bytes.size(), 5u);
}

// The refused open yields no stream, so kOpenFailed is the only event at first; a single 1 s pause
// then leads to the next try.
TEST_F(Channel, AFailedOpenIsToldAndTriedAgainAfterThePause) {
  backend->open_ok = false;
  ASSERT_TRUE(channel->Start(0, &window));
  host.Drain();
  EXPECT_EQ(events, (std::vector<LiveChannel::Event>{LiveChannel::Event::kOpenFailed}));
  backend->open_ok = true;
  Second();
  EXPECT_EQ(channel->GetState(), LiveChannel::State::kPlaying);
}

// The channel is destroyed while its open is still queued. The job runs all the same, so the
// backend counts one open, and the resulting stream has to be closed although its channel is gone.
// The fake stream also closes itself when destroyed and counts a close only once, so exactly one
// is expected.
TEST_F(Channel, AChannelGoneWhileItOpensLeavesNothingOpen) {
  ASSERT_TRUE(channel->Start(0, &window));
  channel.reset();
  host.Drain();
  EXPECT_EQ(backend->opens.size(), 1u);
  EXPECT_EQ(backend->closes.size(), 1u) << "the stream opened for nobody is closed";
}

}  // namespace
