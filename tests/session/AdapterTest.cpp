// The recorder link against recording stand-ins of the device client: the login with its
// retry under the altered name, the login's own loss notice, streams shared by channels
// that show the same channel, and the pan/tilt/zoom step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeLibraries.h"
#include "session/RecorderLink.h"

using Ops = std::vector<std::string>;

namespace {

class Adapters : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
};

struct Sink : session::StreamSink {
  std::vector<uint8_t> bytes;
  int lost = 0;
  void OnStreamBytes(const uint8_t* b, uint32_t n) override { bytes.insert(bytes.end(), b, b + n); }
  void OnStreamLost(int32_t) override { ++lost; }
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
    for (const auto& r : c.replies) fake::login_replies.push_back(r);
    SCOPED_TRACE(c.user);
    session::RecorderLink link("127.0.0.1", 37777, c.user, "pw");
    session::LinkInfo info;
    std::string reason;
    EXPECT_EQ(link.Login(&info, &reason), c.result);
    std::vector<std::string> tried;
    for (const auto& call : fake::calls)
      if (call.op == "Login") tried.push_back(call.text);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(link.LoginHandle() != 0, c.result == 0);
    EXPECT_EQ(info.channel_count, c.result == 0 ? 16 : 0);
    if (c.result == 1) {
      EXPECT_EQ(reason, "Invalid password.");
    }
  }
}

TEST_F(Adapters, OnlyTheCurrentLoginsLossIsTold) {
  session::RecorderLink link("h", 1, "u", "p");
  std::vector<bool> told;
  link.SetLostNotice([&](bool dead) { told.push_back(dead); });
  fake::login_replies = {{0x100, 0, 4}, {0x200, 0, 4}};
  session::LinkInfo info;
  std::string reason;
  ASSERT_EQ(link.Login(&info, &reason), 0);
  ASSERT_NE(fake::login_lost_callback, nullptr);
  fake::login_lost_callback(0x100, fake::login_lost_user);
  EXPECT_EQ(told, (std::vector<bool>{false}));
  ASSERT_EQ(link.Login(&info, &reason), 0);  // logs the first out, then in again
  fake::login_lost_callback(0x100, fake::login_lost_user);  // late, of the login replaced
  EXPECT_EQ(told.size(), 1u);
  link.Logout();
  fake::login_lost_callback(0x200, fake::login_lost_user);  // after the logout
  EXPECT_EQ(told.size(), 1u);
}

// Two grid tiles on one channel: the device client keeps one media connection per channel,
// so they share one stream; it closes with the last of them, with its connection when asked.
TEST_F(Adapters, ChannelsOfOneChannelShareAStreamThatClosesWithTheLast) {
  session::RecorderLink link("h", 1, "u", "p");
  link.SetLostNotice([](bool) {});
  fake::login_replies = {{0x100, 0, 4}};
  session::LinkInfo info;
  std::string reason;
  ASSERT_EQ(link.Login(&info, &reason), 0);
  fake::calls.clear();
  auto a = std::make_shared<Sink>(), b = std::make_shared<Sink>();
  auto first = link.OpenStream(2, a);
  auto second = link.OpenStream(2, b);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(fake::Ops(), (Ops{"StartRealPlay", "SetRealDataCallback", "SetStreamLostCallback"}));
  const uint8_t piece[3] = {1, 2, 3};
  fake::data_callback(fake::next_stream, 0, piece, 3, fake::data_user);
  fake::lost_callback(fake::next_stream, NET_STREAM_SILENT, fake::lost_user);
  EXPECT_EQ(a->bytes.size(), 3u);
  EXPECT_EQ(b->bytes.size(), 3u);
  EXPECT_EQ(a->lost + b->lost, 2);
  fake::calls.clear();
  first->Close(true);
  EXPECT_TRUE(fake::calls.empty()) << "the other still shows it";
  fake::data_callback(fake::next_stream, 0, piece, 3, fake::data_user);
  EXPECT_EQ(a->bytes.size(), 3u) << "nothing after its close";
  EXPECT_EQ(b->bytes.size(), 6u);
  second->Close(true);
  EXPECT_EQ(fake::Ops(), (Ops{"CloseRealPlay"})) << "the last closes it, connection and all";
  fake::calls.clear();
  auto again = link.OpenStream(2, a);
  ASSERT_TRUE(again);
  EXPECT_EQ(fake::Ops().front(), "StartRealPlay") << "a new stream after the last closed";
  again->Close(false);
  EXPECT_EQ(fake::Ops().back(), "StopRealPlay");
}

// A stream that cannot be opened while the control connection has stopped answering: the
// login counts as lost (a dead link), told at once.
TEST_F(Adapters, AStreamRefusedOnADoubtfulLinkTellsADeadLogin) {
  session::RecorderLink link("h", 1, "u", "p");
  std::vector<bool> told;
  link.SetLostNotice([&](bool dead) { told.push_back(dead); });
  fake::login_replies = {{0x100, 0, 4}};
  session::LinkInfo info;
  std::string reason;
  ASSERT_EQ(link.Login(&info, &reason), 0);
  fake::next_stream = 0;  // refused
  EXPECT_EQ(link.OpenStream(0, std::make_shared<Sink>()), nullptr);
  EXPECT_TRUE(told.empty()) << "a refusal on a working link is the channel's own";
  fake::link_in_doubt = 1;
  EXPECT_EQ(link.OpenStream(0, std::make_shared<Sink>()), nullptr);
  EXPECT_EQ(told, (std::vector<bool>{true}));
}

TEST_F(Adapters, PtzStepSendsStartThenStop) {
  session::PtzStep(0, 2, 3);
  EXPECT_TRUE(fake::calls.empty()) << "nothing is sent without a login";
  session::PtzStep(0x100, 2, 3);
  session::PtzStep(0x100, 2, 33);
  ASSERT_EQ(fake::calls.size(), 4u);
  struct Want {
    int32_t command, param1, stop;
  } want[] = {{3, 0, 0}, {3, 0, 1}, {33, 6, 0}, {33, 6, 1}};
  for (size_t i = 0; i < 4; ++i) {
    const fake::Call& c = fake::calls[i];
    EXPECT_EQ(c.op, "PTZControl");
    EXPECT_EQ(c.text, std::to_string(0x100));
    EXPECT_EQ(c.a, 2);
    EXPECT_EQ(c.b, want[i].command);
    EXPECT_EQ(c.c, want[i].param1);
    EXPECT_EQ(c.d, 6 * 256 + 0);
    EXPECT_EQ(c.e, want[i].stop);
  }
}

}  // namespace
