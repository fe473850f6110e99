// DeviceSession, LiveView and the disconnect notice against recording stand-ins of the
// device client and the player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLibraries.h"
#include "session/DeviceSession.h"
#include "session/Disconnect.h"
#include "session/LiveView.h"

using namespace core;
using Ops = std::vector<std::string>;

class Adapters : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { DeviceSession::Destroy(); }
};

TEST_F(Adapters, LoginRetriesOnceUnderTheAlteredName) {
  struct Case {
    const char* user;
    std::vector<fake::LoginReply> replies;
    int32_t result;
    std::vector<std::string> tried;
  } cases[] = {
      {"abc", {{0, 2, 0}, {0x100, 0, 16}}, 0, {"abc", "def"}},
      {"abcdefghi", {{0, 2, 0}, {0x100, 0, 16}}, 0, {"abcdefghi", "dbcdefghi"}},
      {"", {{0, 2, 0}, {0x100, 0, 16}}, 0, {"", ""}},
      {"abc", {{0, 2, 0}, {0, 1, 0}}, 1, {"abc", "def"}},  // the retry's code counts
      {"abc", {{0, 1, 0}}, 1, {"abc"}},                    // only "no such user" retries
      {"abc", {{0x100, 0, 16}}, 0, {"abc"}},
      {"abc", {{0, 0, 0}}, -1, {"abc"}},  // refused without a code is still a failure
  };
  for (const auto& c : cases) {
    fake::Reset();
    DeviceSession::Destroy();
    for (const auto& r : c.replies) fake::login_replies.push_back(r);
    DeviceSession* s = DeviceSession::Instance();
    ASSERT_NE(s, nullptr);
    SCOPED_TRACE(c.user);
    EXPECT_EQ(s->Login("127.0.0.1", 37777, c.user, "pw"), c.result);
    std::vector<std::string> tried;
    for (const auto& call : fake::calls)
      if (call.op == "Login") tried.push_back(call.text);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(s->LoggedIn(), c.result == 0);
    EXPECT_EQ(s->ChannelCount(), c.result == 0 ? 16 : 0);
  }
}

TEST_F(Adapters, FailedLoginKeepsTheLoginHeld) {
  DeviceSession* s = DeviceSession::Instance();
  fake::login_replies = {{0x100, 0, 4}, {0, 9, 0}};
  ASSERT_EQ(s->Login("h", 1, "u", "p"), 0);
  EXPECT_EQ(s->Login("h", 1, "u", "p"), 9);
  EXPECT_EQ(s->LoginHandle(), 0x100u);
  EXPECT_EQ(s->ChannelCount(), 4);
}

TEST_F(Adapters, CleanupOnlyAfterInit) {
  DeviceSession::Instance();
  DeviceSession::Destroy();
  EXPECT_EQ(fake::Ops(), Ops{});
  DeviceSession::Instance()->Init(nullptr, 0);
  DeviceSession::Destroy();
  EXPECT_EQ(fake::Ops(), (Ops{"Init", "Cleanup"}));
}

TEST_F(Adapters, PtzStepSendsStartThenStopToTheLastChannel) {
  DeviceSession* s = DeviceSession::Instance();
  s->PtzStep(0);
  EXPECT_TRUE(fake::calls.empty()) << "nothing is sent without a login";

  fake::login_replies = {{0x100, 0, 4}};
  ASSERT_EQ(s->Login("h", 1, "u", "p"), 0);
  ASSERT_TRUE(s->StartStream(2));
  s->StopStream();
  fake::calls.clear();
  s->PtzStep(3);
  s->PtzStep(33);
  ASSERT_EQ(fake::calls.size(), 4u);
  struct Want {
    int32_t command, param1, stop;
  } want[] = {{3, 0, 0}, {3, 0, 1}, {33, 6, 0}, {33, 6, 1}};
  for (size_t i = 0; i < 4; ++i) {
    const fake::Call& c = fake::calls[i];
    EXPECT_EQ(c.op, "PTZControl");
    EXPECT_EQ(c.text, std::to_string(0x100));
    EXPECT_EQ(c.a, 2) << "channel of the stream opened last";
    EXPECT_EQ(c.b, want[i].command);
    EXPECT_EQ(c.c, want[i].param1);
    EXPECT_EQ(c.d, 6 * 256 + 0);
    EXPECT_EQ(c.e, want[i].stop);
  }
}

TEST_F(Adapters, LiveViewStartsPlayerThenStreamAndStopsBoth) {
  DeviceSession* s = DeviceSession::Instance();
  fake::login_replies = {{0x100, 0, 4}};
  ASSERT_EQ(s->Login("h", 1, "u", "p"), 0);
  fake::calls.clear();
  {
    LiveView view;
    EXPECT_TRUE(view.Start(1, nullptr));
    view.Stop();
  }
  EXPECT_EQ(fake::Ops(), (Ops{"Player_Init", "Player_EnableAudio", "Player_Play", "StartRealPlay",
                              "SetRealDataCallback", "SetStreamLostCallback", "StopRealPlay",
                              "Player_Stop", "Player_Cleanup"}));
  EXPECT_EQ(fake::calls[3].b, 1);

  fake::calls.clear();
  fake::play_result = 1;
  LiveView view;
  EXPECT_FALSE(view.Start(1, nullptr));
  EXPECT_EQ(fake::Ops(), (Ops{"Player_Init", "Player_EnableAudio", "Player_Play"}))
      << "no stream when the player cannot open the window";
}

TEST_F(Adapters, StreamBytesReachPlayerTapAndBitRate) {
  DeviceSession* s = DeviceSession::Instance();
  fake::login_replies = {{0x100, 0, 4}};
  ASSERT_EQ(s->Login("h", 1, "u", "p"), 0);
  std::vector<uint8_t> tapped;
  auto tap = [](const uint8_t* b, uint32_t n, uintptr_t ctx) {
    auto* v = reinterpret_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), b, b + n);
  };
  const std::vector<uint8_t> piece(1280, 0xAB);
  auto deliver = [&] {
    ASSERT_NE(fake::data_callback, nullptr);
    fake::data_callback(fake::next_stream, 0, piece.data(), piece.size(), fake::data_user);
  };
  {
    LiveView view;
    view.SetStreamTap(tap, reinterpret_cast<uintptr_t>(&tapped));
    ASSERT_TRUE(view.Start(0, nullptr));
    for (int i = 0; i < 10; ++i) deliver();
    EXPECT_EQ(view.BitRateKbps(), 100);
    EXPECT_EQ(fake::player_bytes.size(), 12800u);
    EXPECT_EQ(tapped, fake::player_bytes);

    view.Stop();
    ASSERT_TRUE(view.Start(0, nullptr));
    deliver();
    EXPECT_EQ(view.BitRateKbps(), 10) << "a new start begins a new average";
  }
  // The live view is gone: late pieces of a stream left open are dropped, not delivered.
  const size_t before = fake::player_bytes.size();
  deliver();
  EXPECT_EQ(fake::player_bytes.size(), before);
}

TEST_F(Adapters, LiveViewOpensALostStreamAgainOrAsksForALogin) {
  DeviceSession* s = DeviceSession::Instance();
  fake::login_replies = {{0x100, 0, 4}};
  ASSERT_EQ(s->Login("h", 1, "u", "p"), 0);
  int notices = 0;
  s->SetStreamLostNotice([](uintptr_t n) { ++*reinterpret_cast<int*>(n); },
                         reinterpret_cast<uintptr_t>(&notices));
  const uint8_t piece[16] = {};
  auto deliver = [&] {
    fake::data_callback(fake::next_stream, 0, piece, sizeof piece, fake::data_user);
  };
  auto lose = [](NetRealPlayHandle h) { fake::lost_callback(h, NET_STREAM_CLOSED, fake::lost_user); };
  LiveView view;
  ASSERT_TRUE(view.Start(2, nullptr));
  ASSERT_TRUE(view.StreamOpen());
  EXPECT_EQ(view.Heal(), LiveView::Healing::kFine) << "nothing lost";

  deliver();
  const NetRealPlayHandle first = fake::next_stream;
  lose(first);
  EXPECT_EQ(notices, 1);
  fake::calls.clear();
  fake::next_stream = 0x5001;
  EXPECT_EQ(view.Heal(), LiveView::Healing::kRestarted);
  ASSERT_EQ(fake::Ops(), (Ops{"StopRealPlay", "StartRealPlay", "SetRealDataCallback",
                              "SetStreamLostCallback"}));
  EXPECT_EQ(fake::calls[0].a, static_cast<int32_t>(first));
  EXPECT_EQ(fake::calls[1].b, 2) << "the same channel";
  EXPECT_EQ(view.Heal(), LiveView::Healing::kFine) << "told once";

  lose(first);  // a late notice of the stream already replaced
  EXPECT_EQ(view.Heal(), LiveView::Healing::kFine);
  lose(fake::next_stream);  // lost again before a byte came: only a login helps
  EXPECT_EQ(view.Heal(), LiveView::Healing::kNeedLogin);
  view.Stop();
  s->SetStreamLostNotice(nullptr, 0);
}

TEST_F(Adapters, DisconnectNoticeReachesItsHost) {
  struct Host : IDeviceDisconnectHost {
    int posted = 0;
    void PostDeviceDisconnected() override { ++posted; }
  } host;
  OnDeviceDisconnected(DisconnectContext(&host), 0, -1);
  OnDeviceDisconnected(0, 0, -1);  // no host: dropped
  EXPECT_EQ(host.posted, 1);
}
