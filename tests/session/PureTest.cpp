// The pure pieces of the adapters: retry name, bit-rate average, status texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/BitRate.h"
#include "session/LoginRetry.h"
#include "session/StatusText.h"

using namespace core;

// Each moved byte goes up by three, so 'a' becomes 'd', and the sum keeps its low eight bits: 0xFE
// + 3 = 0x101 leaves 0x01.
TEST(AlteredUserName, Table) {
  struct Case {
    std::string user, altered;
  } cases[] = {
      {"abc", "def"},
      {"", ""},
      {"admin", "dgplq"},
      {"abcdefgh", "defghijk"},     // eight bytes: all moved
      {"abcdefghi", "dbcdefghi"},   // nine: only the first
      {"\xfe\xff", "\x01\x02"},     // wraps at 256
  };
  for (const auto& c : cases) EXPECT_EQ(AlteredUserName(c.user), c.altered) << c.user;
}

// At 64 bytes the name is past the eight-byte limit, so just the first byte moves, 'u' to 'x', and
// the length must not change.
TEST(AlteredUserName, SixtyFourBytesStayWholeAndTerminated) {
  const std::string user(64, 'u');
  const std::string altered = AlteredUserName(user);
  ASSERT_EQ(altered.size(), 64u);
  EXPECT_EQ(altered[0], 'x');
  EXPECT_EQ(altered.substr(1), user.substr(1));
  EXPECT_EQ(altered.c_str()[64], '\0');
}

// A sample is one second's bytes; the result is the mean of up to the last six, times 8 over 1024,
// rounded down. Five of 12800 and an empty one give 64000 / 6 * 8 / 1024 = 83. In the last row 300
// << 20 fits an int32_t but eight times it, 2516582400, does not.
TEST(BitRateAverage, Sequences) {
  struct Case {
    const char* what;
    std::vector<int32_t> bytes;
    std::vector<int32_t> kbps;
  } cases[] = {
      {"steady 100 kbit/s, then an empty second counts one sixth",
       {12800, 12800, 12800, 12800, 12800, 12800, 0}, {100, 100, 100, 100, 100, 100, 83}},
      {"plain mean while fewer than six", {1024, 3072, 2048}, {8, 16, 16}},
      {"two empty seconds restart the average", {12800, 0, 0, 1280}, {100, 50, 33, 10}},
      {"one empty second does not", {12800, 0, 12800}, {100, 50, 66}},
      {"a 300 MB/s link does not overflow", {300 << 20, 300 << 20}, {2457600, 2457600}},
  };
  for (const auto& c : cases) {
    // A new average for each row, since it carries samples over from call to call.
    BitRateAverage avg;
    std::vector<int32_t> got;
    for (int32_t b : c.bytes) got.push_back(avg.Sample(b));
    EXPECT_EQ(got, c.kbps) << c.what;
  }
}

// With five samples of 12800 still in the window the result would be 86; alone, 2560 * 8 / 1024 =
// 20.
TEST(BitRateAverage, RestartMakesTheNextSampleStandAlone) {
  BitRateAverage avg;
  for (int i = 0; i < 6; ++i) avg.Sample(12800);
  avg.Restart();
  EXPECT_EQ(avg.Sample(2560), 20);
}

// With status 0 a zero rate or frame rate means buffering. Statuses 1 and 2 are told even in the
// modes that hide the rate, and full screen is left only for them.
TEST(DecideStatus, Table) {
  using M = ViewMode;
  const std::string rate = RateText(100, 25);
  struct Case {
    M mode;
    int32_t rate, status, fps;
    bool show;
    std::string text;
    bool leave_full;
  } cases[] = {
      {M::Video, 0, 0, 25, true, kTextBuffering, false},
      {M::Video, 100, 0, 0, true, kTextBuffering, false},
      {M::Video, 100, 0, 25, true, rate, false},
      {M::Ptz, 100, 0, 25, true, rate, false},
      {M::ChannelList, 100, 0, 25, false, "", false},
      {M::FullScreen, 100, 0, 25, false, "", false},
      {M::Video, 0, 1, 0, true, kTextAboveCif, false},
      {M::ChannelList, 0, 1, 0, true, kTextAboveCif, false},
      {M::FullScreen, 0, 1, 0, true, kTextAboveCif, true},
      {M::Video, 100, 7, 25, false, "", false},
      // Refused for what the stream is: the reason, in every mode, as the CIF message.
      {M::Video, 100, 2, 0, true, "H.264 4:2:2 pictures are not shown", false},
      {M::ChannelList, 100, 2, 0, true, "H.264 4:2:2 pictures are not shown", false},
      {M::FullScreen, 100, 2, 0, true, "H.264 4:2:2 pictures are not shown", true},
  };
  for (const auto& c : cases) {
    // The table's text doubles as the refusal reason, passed in for status 2 alone.
    const StatusDecision d =
        DecideStatus(c.mode, c.rate, c.status, c.fps, c.status == 2 ? c.text : std::string());
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " rate " << c.rate
                                    << " status " << c.status << " fps " << c.fps);
    EXPECT_EQ(d.show, c.show);
    // The text of a hidden status is left open.
    if (c.show) {
      EXPECT_EQ(d.text, c.text);
    }
    EXPECT_EQ(d.leave_full_screen, c.leave_full);
  }
  // The rows above build their expected text with RateText itself, so its format is pinned here.
  EXPECT_EQ(rate, "100Kbps--25F/s");
  // A refusal whose reason is gone by the time it is read is a normal status.
  EXPECT_EQ(DecideStatus(M::Video, 100, 2, 25, "").text, rate);
}

// Codes without a text of their own get the general failure. 257 has the low byte 1, so a code cut
// to eight bits would wrongly read as a bad password.
TEST(LoginResultMessage, Table) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {1, "Invalid password."},          {2, "The user does not exist."},
      {3, "Login is overtime."},         {4, "The user has logged in."},
      {5, "The user has been locked."},  {6, "Invalid user name."},
      {7, "System is busy now."},        {8, "Login failed!"},
      {9, "Can't find the device."},     {10, "Login failed!"},
      {257, "Login failed!"},            {-1, "Login failed!"},
  };
  for (const auto& c : cases) EXPECT_STREQ(LoginResultMessage(c.code), c.text) << c.code;
}
