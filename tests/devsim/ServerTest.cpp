// The simulator as a client sees it: login, binding, channel requests, streams, faults, log.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/devsim/StreamReader.h"
#include "tests/devsim/WireClient.h"
#include "tests/support/Devsim.h"

namespace devsim_test {
namespace {

// What ReadMedia gathered from one connection. The bodies are joined in bytes without their
// headers, because a media unit may span several packets, and bodies keeps the size of each one.
struct Capture {
  std::vector<uint8_t> bytes;
  std::vector<size_t> bodies;
  bool only_media = true;
  std::vector<int> channels;  // distinct header byte 8 values
};

// Collects media bodies until `want` bytes arrived or the time is up.
Capture ReadMedia(WireClient& media, size_t want, int timeout_ms) {
  // The time limit covers the whole capture, not each read. Whole bodies are appended, so the
  // result can be longer than want, and it is shorter when time runs out or a read fails. Callers
  // therefore check the size or the content themselves.
  Capture c;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  WirePacket p;
  while (c.bytes.size() < want) {
    // Worked out anew for each packet, so a slow trickle of packets cannot stretch the total wait.
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0 || !media.Read(&p, left)) break;
    // Other packets are noted and skipped. They add nothing to the bytes but still use up the
    // time.
    if (p.cmd() != 0xBC) {
      c.only_media = false;
      continue;
    }
    if (std::find(c.channels.begin(), c.channels.end(), p.header[8]) == c.channels.end())
      c.channels.push_back(p.header[8]);
    c.bodies.push_back(p.body.size());
    c.bytes.insert(c.bytes.end(), p.body.begin(), p.body.end());
  }
  return c;
}

// Reads what is already on its way until nothing came for quiet_ms; false when the
// stream did not go quiet within timeout_ms. A loaded machine may take a while over it.
bool DrainUntilQuiet(WireClient& media, int quiet_ms, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  WirePacket p;
  // Every packet restarts the quiet period. The deadline is looked at only after a packet has
  // come, so a stream that falls silent just before it still counts as quiet.
  while (media.Read(&p, quiet_ms))
    if (std::chrono::steady_clock::now() >= end) return false;
  return true;
}

// Binds a media connection for the channel; true when the binding reply came.
bool BindMedia(WireClient& media, uint16_t port, uint32_t login_id, int channel) {
  // The login id comes from a login made on another connection, and it is what ties this one to
  // it. The steps stop at the first failure, so the reply is read only after a binding was sent.
  WirePacket reply;
  return media.Connect(port) && media.Send(Bind(login_id, channel)) && media.Read(&reply, 5000) &&
         reply.cmd() == 0xF1;
}

// Login, binding of channel 0 and its request: the stream starts flowing on `media`.
bool StartStream(const DevsimProcess& sim, WireClient& control, WireClient& media) {
  // LoginAs gives 0 when the login fails. The media connection is bound before the channel is
  // requested. Both clients stay with the caller, and control has to remain connected, since the
  // simulator closes the media connection when it drops the control one.
  uint32_t id = LoginAs(control, sim.Port());
  return id != 0 && BindMedia(media, sim.Port(), id, 0) && control.Send(ChannelTable({0}));
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One account fits the eight-byte fields of the short form and the other needs the long form.
// Reason 0 stands for a wrong password and 1 for an unknown user. "operator99" shows that a name
// which merely begins like an account does not match it.
TEST(DevsimLogin, FormsAccountsAndReasons) {
  DevsimProcess sim({"--user", "operator9:longsecret1", "--user", "admin:pelvo", "--channels", "6",
                     "--type-code", "7"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  struct Case {
    std::vector<uint8_t> request;
    int result, reason;
  } cases[] = {
      {LoginShort("admin", "pelvo"), 0, 0},          {LoginShort("admin", "wrong"), 1, 0},
      {LoginShort("nobody", "pelvo"), 1, 1},         {LoginLong("operator9", "longsecret1"), 0, 0},
      {LoginLong("operator9", "longsecret2"), 1, 0}, {LoginLong("operator99", "longsecret1"), 1, 1},
  };
  for (const auto& c : cases) {
    // Each attempt uses its own connection, so no case depends on the outcome of the one before.
    WireClient client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.Send(c.request));
    WirePacket reply;
    ASSERT_TRUE(client.Read(&reply, 5000));
    EXPECT_EQ(reply.cmd(), 0xB0);
    EXPECT_EQ(reply.header[8], c.result);
    EXPECT_EQ(reply.header[9], c.reason);
    // Channel count and type code are expected in refusals too, since these checks run for every
    // case.
    EXPECT_EQ(reply.header[10], 6);
    EXPECT_EQ(reply.header[12], 7);
    // The login id is non-zero exactly when the login was accepted.
    EXPECT_EQ(Le32(&reply.header[16]) != 0, c.result == 0);
  }
  // Neither names nor passwords reach the log.
  sim.WaitForCount(EventNamed("login"), 6, 2000);
  const std::string log = ReadFile(sim.LogPath());
  for (const char* secret : {"admin", "pelvo", "operator9", "longsecret", "nobody", "wrong"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// With a refuse reason set, the reply is a refusal with that reason, here 5. Type code 255 makes
// the family name the body, also in a refusal, and each --reply-byte sets the header byte at the
// given offset.
TEST(DevsimLogin, RefusedOrUnanswered) {
  {
    DevsimProcess sim({"--refuse-reason", "5", "--type-code", "255", "--family-name", "XR16",
                       "--reply-byte", "1=1", "--reply-byte", "3=0x50", "--reply-byte", "31=8"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    WireClient client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.Send(LoginShort("admin", "pelvo")));
    WirePacket reply;
    ASSERT_TRUE(client.Read(&reply, 5000));
    EXPECT_EQ(reply.header[8], 1);
    EXPECT_EQ(reply.header[9], 5);
    EXPECT_EQ(reply.header[1], 1);
    EXPECT_EQ(reply.header[3], 0x50);
    EXPECT_EQ(reply.header[31], 8);
    EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), "XR16");
  }
  DevsimProcess sim({"--no-login-reply"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient client;
  ASSERT_TRUE(client.Connect(sim.Port()));
  ASSERT_TRUE(client.Send(LoginShort("admin", "pelvo")));
  // Waiting for the log line first shows that the request arrived. The 300 ms of silence checked
  // afterwards then mean that no reply is sent, not that the request was still under way.
  EXPECT_TRUE(sim.WaitForLog(
      [](const LogEntry& e) { return e.event == "login" && e.Get("result") == "unanswered"; },
      5000));
  WirePacket reply;
  EXPECT_FALSE(client.Read(&reply, 300));
}

TEST(DevsimStream, LoginBindRequestAndDecodableLiveStream) {
  DevsimProcess sim({"--ack-keepalive"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control, media;
  uint32_t id = LoginAs(control, sim.Port());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(control.Send(KeepAlive()));
  WirePacket ack;
  // The acknowledgement comes only because of --ack-keepalive. PtzAndKeepAliveLogged checks that
  // there is none without it.
  ASSERT_TRUE(control.Read(&ack, 5000));
  EXPECT_EQ(ack.cmd(), 0xB1);

  ASSERT_TRUE(BindMedia(media, sim.Port(), id, 1));
  ASSERT_TRUE(control.Send(ChannelTable({1})));
  Capture cap = ReadMedia(media, 200000, 10000);
  EXPECT_TRUE(cap.only_media);
  EXPECT_EQ(cap.channels, std::vector<int>{1});
  std::vector<ReadUnit> units;
  size_t consumed = 0;
  std::string error;
  ASSERT_TRUE(ReadZkav(cap.bytes, &units, &consumed, &error)) << error;
  ASSERT_GT(units.size(), 10u);
  // The stream has to open with a key frame, because a decoder cannot start from a predicted one.
  ASSERT_EQ(units[0].kind, ReadUnit::kKey);
  EXPECT_EQ(units[0].width, 352);
  EXPECT_EQ(units[0].height, 288);
  EXPECT_EQ(units[0].fps, 25);
  auto decoded = DecodeVideo(units, true);
  EXPECT_EQ(decoded.error, "");
  EXPECT_GT(decoded.pictures, 5);
  // The pictures have to change from one to the next, with room for a single repeat.
  EXPECT_GE(decoded.distinct, decoded.pictures - 1);

  // Paced, not sent at once: 26 frames span at least a second of the simulator's clock.
  auto frames = sim.WaitForCount(
      [](const LogEntry& e) { return e.IsPacket("tx", 0xBC) && e.Get("name") == "media"; }, 60,
      10000);
  ASSERT_GE(frames.size(), 60u);
  // Milliseconds from the first media packet to the nth after it, with sound packets counted as
  // well. With 50 packets a second, packet 50 should come about 1000 ms after packet 0, and 900
  // leaves some slack. Too few packets give 0, which fails the check.
  auto video_sent = [&](size_t n) {
    std::vector<int64_t> t;
    for (const auto& e : frames) t.push_back(e.time_ms);
    return t.size() > n ? t[n] - t[0] : 0;
  };
  EXPECT_GE(video_sent(50), 900);  // 25 video and 25 audio frames per second

  // The log has the request's bytes and the stream's start.
  auto req = sim.ReadLog();
  // The checks inside the loop pass by themselves if no line matches, so these flags make sure
  // that both lines were there.
  bool saw_request = false, saw_start = false;
  for (const auto& e : req) {
    if (e.IsPacket("rx", 0x11)) {
      saw_request = true;
      EXPECT_EQ(e.body_length, 16);
      // Channel 1 shows up twice: in header byte 8 + 1 = 9, and as the second body byte, which
      // makes the hex text start with "0001".
      EXPECT_EQ(e.header[9], 1);
      EXPECT_EQ(e.Get("body").substr(0, 4), "0001");
    }
    if (e.event == "stream_start") {
      saw_start = true;
      EXPECT_EQ(e.GetInt("channel"), 1);
    }
  }
  EXPECT_TRUE(saw_request);
  EXPECT_TRUE(saw_start);

  // Closing the channel stops the stream; the media connection stays.
  ASSERT_TRUE(control.Send(ChannelTable({})));
  // The order matters here. The stop is awaited first, then the packets sent before it are
  // drained, and only then does silence prove that the stream has ended.
  ASSERT_TRUE(sim.WaitForLog(EventNamed("stream_stop"), 5000));
  EXPECT_TRUE(DrainUntilQuiet(media, 300, 10000)) << "what was already queued, then nothing";
  EXPECT_TRUE(ReadMedia(media, 1, 500).bytes.empty());
  EXPECT_FALSE(media.WaitClosed(100));
}

// Stream type 2 of the channel request is the sub stream: the same content, smaller. An
// open channel asked for the other type goes on with it; without --sub-size every type is
// the one stream.
TEST(DevsimStream, SubStreamByStreamType) {
  DevsimProcess sim({"--channels", "2", "--sub-size", "176x144", "--audio", "none"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control, media;
  const uint32_t id = LoginAs(control, sim.Port());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(BindMedia(media, sim.Port(), id, 0));
  ASSERT_TRUE(control.Send(ChannelTable({0}, 2)));
  Capture cap = ReadMedia(media, 20000, 10000);
  std::vector<ReadUnit> units;
  size_t consumed = 0;
  std::string error;
  ASSERT_TRUE(ReadZkav(cap.bytes, &units, &consumed, &error)) << error;
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units[0].kind, ReadUnit::kKey);
  EXPECT_EQ(units[0].width, 176);
  EXPECT_EQ(units[0].height, 144);

  ASSERT_TRUE(control.Send(ChannelTable({0}, 1)));
  const auto starts = sim.WaitForCount(EventNamed("stream_start"), 2, 10000);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].GetInt("stream"), 2);
  EXPECT_EQ(starts[0].GetInt("width"), 176);
  EXPECT_EQ(starts[1].GetInt("stream"), 1);
  EXPECT_EQ(starts[1].GetInt("width"), 352);
  EXPECT_EQ(starts[1].GetInt("height"), 288);
  ASSERT_TRUE(control.Send(ChannelTable({0}, 1)));  // the same again: nothing changes
  ASSERT_TRUE(control.Send(ChannelTable({})));
  ASSERT_TRUE(sim.WaitForLog(EventNamed("channel_close"), 5000));
  EXPECT_EQ(sim.WaitForCount(EventNamed("stream_start"), 3, 300).size(), 2u);

  DevsimProcess one({"--channels", "1", "--audio", "none"});
  ASSERT_TRUE(one.Running()) << one.Error();
  WireClient control1, media1;
  const uint32_t id1 = LoginAs(control1, one.Port());
  ASSERT_TRUE(BindMedia(media1, one.Port(), id1, 0));
  ASSERT_TRUE(control1.Send(ChannelTable({0}, 2)));
  const auto start = one.WaitForCount(EventNamed("stream_start"), 1, 10000);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].GetInt("width"), 352);
}

// One login carries sixteen media connections, each bound to its own channel, and a single table
// opens them all.
TEST(DevsimStream, SixteenChannelsAtOnce) {
  DevsimProcess sim({"--channels", "16"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control;
  uint32_t id = LoginAs(control, sim.Port());
  ASSERT_NE(id, 0u);
  std::vector<std::unique_ptr<WireClient>> media;
  std::vector<int> all;
  for (int ch = 0; ch < 16; ++ch) {
    media.push_back(std::make_unique<WireClient>());
    ASSERT_TRUE(BindMedia(*media.back(), sim.Port(), id, ch)) << ch;
    all.push_back(ch);
  }
  ASSERT_TRUE(control.Send(ChannelTable(all)));
  std::vector<std::vector<uint8_t>> first_payload;
  for (int ch = 0; ch < 16; ++ch) {
    Capture cap = ReadMedia(*media[size_t(ch)], 20000, 10000);
    // Each connection must carry only the channel it was bound to, even with all sixteen running.
    EXPECT_EQ(cap.channels, std::vector<int>{ch});
    std::vector<ReadUnit> units;
    size_t consumed = 0;
    std::string error;
    ASSERT_TRUE(ReadZkav(cap.bytes, &units, &consumed, &error)) << ch << ": " << error;
    ASSERT_FALSE(units.empty()) << ch;
    EXPECT_EQ(units[0].kind, ReadUnit::kKey) << ch;
    first_payload.push_back(units[0].payload);
  }
  // Each channel shows its own picture.
  std::sort(first_payload.begin(), first_payload.end());
  // After sorting, equal payloads would be neighbours. unique then returns the end only if no two
  // channels began with the same key frame.
  EXPECT_EQ(std::unique(first_payload.begin(), first_payload.end()), first_payload.end());
}

// Channels on the command line count from 1 and those in packets from 0, so the settings for 18
// apply to channel 17 here. The table has sixteen slots, so a channel this high is requested in
// the text form.
TEST(DevsimStream, PerChannelOverrideTextFormAndStartCodes) {
  DevsimProcess sim(
      {"--channels", "20", "--per-channel", "18:codec=mpeg4,format=startcode,fps=15,audio=ulaw"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control, media;
  uint32_t id = LoginAs(control, sim.Port());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(BindMedia(media, sim.Port(), id, 17));
  ASSERT_TRUE(control.Send(ChannelText(17, 1, 1)));
  Capture cap = ReadMedia(media, 60000, 10000);
  EXPECT_EQ(cap.channels, std::vector<int>{17});
  std::vector<ReadUnit> units;
  size_t consumed = 0;
  std::string error;
  // This channel is set to format=startcode, so it needs the other reader. ReadZkav is for the
  // default format.
  ASSERT_TRUE(ReadStartCode(cap.bytes, &units, &consumed, &error)) << error;
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units[0].kind, ReadUnit::kKey);
  EXPECT_EQ(units[0].codec, 1);
  EXPECT_EQ(units[0].fps, 15);
  bool audio = false;
  // The sound codec is looked for across the whole capture, as the first unit is a video key
  // frame.
  for (const auto& u : units) audio |= u.kind == ReadUnit::kAudio && u.audio_codec == 22;
  EXPECT_TRUE(audio);
  auto decoded = DecodeVideo(units, false);
  EXPECT_EQ(decoded.error, "");
  EXPECT_GT(decoded.pictures, 2);
  EXPECT_EQ(decoded.width, 352);

  auto text = sim.WaitForCount(Received(0x11), 1, 1000);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].Get("form"), "text");
  EXPECT_EQ(text[0].Get("text"), "ChannelName:17\r\nStream:1\r\nOperate:1\r\nProtocol:tcp\r\n\r\n");
  // The last argument becomes the Operate line: 1 opened the channel and 0 closes it.
  ASSERT_TRUE(control.Send(ChannelText(17, 1, 0)));
  EXPECT_TRUE(sim.WaitForLog(EventNamed("stream_stop"), 5000));
}

// Three requests that cannot be met: a binding with an id that no login was given, a text request
// for channel 9, and a table naming channel 5 on a device with channels 0 to 3.
TEST(DevsimStream, UnknownLoginAndMissingChannelAreIgnored) {
  DevsimProcess sim({"--channels", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control, stranger, media;
  uint32_t id = LoginAs(control, sim.Port());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(stranger.Connect(sim.Port()));
  ASSERT_TRUE(stranger.Send(Bind(id + 1, 0)));
  ASSERT_TRUE(control.Send(ChannelText(9, 1, 1)));
  ASSERT_TRUE(control.Send(ChannelTable({0, 5})));
  auto ignored = sim.WaitForCount(EventNamed("ignored"), 3, 5000);
  ASSERT_EQ(ignored.size(), 3u);
  std::vector<std::string> seen;
  for (const auto& e : ignored)
    seen.push_back(e.Get("reason") + " " + std::to_string(e.GetInt("channel")));
  // The requests come over two connections, so the order of their log lines is not fixed. Sorting
  // makes the comparison independent of it.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"no such channel 5", "no such channel 9",
                                            "unknown login id -1"}));
  WirePacket p;
  // A binding that is ignored gets no reply at all, not a refusal.
  EXPECT_FALSE(stranger.Read(&p, 200));
  // The valid part of the table still opened channel 0.
  EXPECT_TRUE(sim.WaitForLog(
      [](const LogEntry& e) { return e.event == "channel_open" && e.GetInt("channel") == 0; },
      2000));
}

TEST(DevsimStream, ChunksGarbageAndPreparedSource) {
  DevsimProcess sim(
      {"--chunk", "100:300", "--seed", "7", "--channels", "2", "--per-channel", "2:audio=none"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control, media;
  ASSERT_TRUE(StartStream(sim, control, media));
  Capture cap = ReadMedia(media, 30000, 10000);
  ASSERT_GT(cap.bodies.size(), 20u);
  // Each body, not just the average, must keep within the 100 to 300 bytes asked for. Frames are
  // therefore spread over several packets, and the reader below works on the joined bytes.
  for (size_t n : cap.bodies) {
    EXPECT_GE(n, 100u);
    EXPECT_LE(n, 300u);
  }
  std::vector<ReadUnit> units;
  size_t consumed = 0;
  std::string error;
  EXPECT_TRUE(ReadZkav(cap.bytes, &units, &consumed, &error)) << error;
  EXPECT_FALSE(units.empty());

  // Corrupted bytes: about the asked fraction, and the stream no longer reads cleanly.
  DevsimProcess noisy({"--garbage-rate", "0.02", "--seed", "3"});
  ASSERT_TRUE(noisy.Running()) << noisy.Error();
  WireClient c2, m2;
  ASSERT_TRUE(StartStream(noisy, c2, m2));
  cap = ReadMedia(m2, 100000, 10000);
  auto sent = noisy.ReadLog();
  int64_t garbled = 0, total = 0;
  for (const auto& e : sent)
    if (e.IsPacket("tx", 0xBC)) {
      total += e.body_length;
      garbled += e.GetInt("garbled", 0);
    }
  // A share measured on too few bytes would say little. On 100000 bytes about 2000 should be
  // garbled, and 1000 to 3000 are accepted.
  ASSERT_GT(total, 50000);
  EXPECT_NEAR(double(garbled) / double(total), 0.02, 0.01);
  units.clear();
  // The damage may show in two ways: the reader reports an error, or it stops before the end.
  // ReadZkav stands first in the condition because it sets consumed.
  EXPECT_FALSE(ReadZkav(cap.bytes, &units, &consumed, &error) && consumed == cap.bytes.size());

  // A prepared file goes out byte for byte, looping.
  const std::string file = sim.LogPath() + ".src";
  std::string pattern;
  // The values repeat every 256 bytes, and 1000 is not a multiple of that, so the seam of the loop
  // can be seen. Byte 1000 has to be 1 again, while a pattern that simply ran on would give 7001 %
  // 256 = 89.
  for (int i = 0; i < 1000; ++i) pattern.push_back(char(i * 7 + 1));
  // The stream is a temporary that ends with this statement, so the file is written and closed
  // before the simulator that reads it starts.
  std::ofstream(file, std::ios::binary) << pattern;
  DevsimProcess src({"--source", "1:" + file, "--source-rate", "50000"});
  ASSERT_TRUE(src.Running()) << src.Error();
  WireClient c3, m3;
  ASSERT_TRUE(StartStream(src, c3, m3));
  // 2500 bytes are two full passes through the file and half of a third, so the seam is crossed
  // twice.
  cap = ReadMedia(m3, 2500, 10000);
  ASSERT_GE(cap.bytes.size(), 2500u);
  for (size_t i = 0; i < cap.bytes.size(); ++i)
    ASSERT_EQ(cap.bytes[i], uint8_t(pattern[i % 1000])) << i;
  std::remove(file.c_str());
}

// Each fault gets its own simulator and is checked by what else it affects: losing control takes
// the media connection with it, losing media leaves control working, and a stall closes neither.
TEST(DevsimFaults, DropControlDropMediaStall) {
  {
    DevsimProcess sim({"--drop-control-after", "0.3"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    WireClient control, media;
    uint32_t id = LoginAs(control, sim.Port());
    ASSERT_TRUE(BindMedia(media, sim.Port(), id, 0));
    EXPECT_TRUE(control.WaitClosed(5000));
    EXPECT_TRUE(media.WaitClosed(5000));  // the login's streams end with it
    EXPECT_TRUE(sim.WaitForLog(EventNamed("fault_drop"), 1000));
  }
  {
    DevsimProcess sim({"--drop-media-after", "0.3", "--ack-keepalive"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    WireClient control, media;
    ASSERT_TRUE(StartStream(sim, control, media));
    EXPECT_TRUE(media.WaitClosed(5000));
    // An acknowledged keep-alive proves that the control connection still works, which is more
    // than finding it not closed.
    ASSERT_TRUE(control.Send(KeepAlive()));
    WirePacket ack;
    EXPECT_TRUE(control.Read(&ack, 2000));
  }
  DevsimProcess sim({"--stall-after", "0.5"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control, media;
  ASSERT_TRUE(StartStream(sim, control, media));
  // Data has to flow first, or the silence checked below would prove nothing about the stall.
  EXPECT_FALSE(ReadMedia(media, 1000, 5000).bytes.empty());
  ASSERT_TRUE(sim.WaitForCount(EventNamed("fault_stall"), 2, 5000).size() == 2);
  EXPECT_TRUE(DrainUntilQuiet(media, 300, 10000)) << "what was already on its way, then nothing";
  EXPECT_TRUE(ReadMedia(media, 1, 700).bytes.empty());
  // A stall differs from a drop in that both connections stay open while nothing is sent.
  EXPECT_FALSE(media.WaitClosed(100));
  EXPECT_FALSE(control.WaitClosed(100));
}

// A stall that ends: nothing for its length, then what the stream produced meanwhile goes
// out at once (a link that hung), and the stream goes on.
TEST(DevsimFaults, AStallThatEndsSendsWhatItHeldBackAtOnce) {
  DevsimProcess sim({"--stall-after", "0.5", "--stall-for", "0.6", "--audio", "none"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control, media;
  ASSERT_TRUE(StartStream(sim, control, media));
  auto ends = sim.WaitForCount(EventNamed("fault_stall_end"), 2, 5000);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_FALSE(ReadMedia(media, 100000, 5000).bytes.empty());
  EXPECT_FALSE(media.WaitClosed(100));
  // Video frames written within 100 ms of the stall's end: the 0.6 s held back (15 at 25/s).
  const int64_t end_us = std::max(ends[0].time_ms, ends[1].time_ms) * 1000;
  size_t burst = 0;
  for (const auto& e : sim.ReadLog())
    if (e.event == "sent" && e.GetInt("us") >= end_us - 1000 && e.GetInt("us") < end_us + 100000) ++burst;
  EXPECT_GE(burst, 12u);
  EXPECT_EQ(sim.WaitForCount(EventNamed("fault_stall"), 2, 100).size(), 2u) << "one stall only";
}

TEST(DevsimFaults, InjectedPacketsOnEitherConnection) {
  DevsimProcess sim({"--inject", "control:unknown:0.2", "--inject", "control:media:0.3",
                     "--inject", "media:oversize:0.2"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control, media;
  ASSERT_TRUE(StartStream(sim, control, media));
  std::vector<int> control_cmds;
  // Ends after two packets, or when none comes for three seconds. Their order follows the
  // injection times, 0.2 s for the unknown packet and 0.3 s for the media one.
  for (WirePacket p; control_cmds.size() < 2 && control.Read(&p, 3000);)
    control_cmds.push_back(p.cmd());
  EXPECT_EQ(control_cmds, (std::vector<int>{0x7E, 0xBC}));
  // The oversize header lies: it is followed by only 64 bytes, then ordinary packets.
  auto injected = sim.WaitForCount(EventNamed("fault_inject"), 3, 5000);
  ASSERT_EQ(injected.size(), 3u);
  bool seen = false;
  for (const LogEntry& e : sim.ReadLog())
    if (e.IsPacket("tx", 0xBC) && e.Get("kind") == "oversize") {
      seen = true;
      // The log holds the length the header claims. It is one more than 34816, the largest body
      // that PacketReader accepts.
      EXPECT_EQ(e.body_length, 34817);
    }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(control.WaitClosed(100));
}

// The arguments of Ptz are channel, code, the three parameters and the stop flag. They have
// distinct values in the first packet, so two fields swapped on the way to the log would be
// noticed.
TEST(DevsimControl, PtzAndKeepAliveLogged) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  WireClient control;
  ASSERT_NE(LoginAs(control, sim.Port()), 0u);
  ASSERT_TRUE(control.Send(Ptz(2, 7, 4, 5, 6, false)));
  ASSERT_TRUE(control.Send(Ptz(2, 7, 0, 0, 0, true)));
  ASSERT_TRUE(control.Send(KeepAlive()));
  auto ptz = sim.WaitForCount(Received(0x12), 2, 5000);
  ASSERT_EQ(ptz.size(), 2u);
  EXPECT_EQ(ptz[0].Get("name"), "ptz");
  EXPECT_EQ(ptz[0].GetInt("channel"), 2);
  EXPECT_EQ(ptz[0].GetInt("code"), 7);
  EXPECT_EQ(ptz[0].GetInt("p1"), 4);
  EXPECT_EQ(ptz[0].GetInt("p2"), 5);
  EXPECT_EQ(ptz[0].GetInt("p3"), 6);
  EXPECT_EQ(ptz[1].Get("name"), "ptz_stop");
  EXPECT_EQ(ptz[1].GetInt("stop"), 1);
  EXPECT_GE(ptz[1].time_ms, ptz[0].time_ms);
  // The keep-alive has to be logged as received before the silence below can count as a missing
  // acknowledgement.
  EXPECT_TRUE(sim.WaitForLog(Received(0xA1), 2000));
  WirePacket none;
  EXPECT_FALSE(control.Read(&none, 200));  // no acknowledgement unless asked for
}

// Both signals must end the simulator in an orderly way with clients still connected. The fifty
// logins are made for SIGTERM only, and one is enough to check SIGINT.
TEST(DevsimProcessTest, FiftyLoginsAndCleanEndOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    DevsimProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    std::vector<std::unique_ptr<WireClient>> clients;
    std::vector<uint32_t> ids;
    for (int i = 0; i < (sig == SIGTERM ? 50 : 1); ++i) {
      clients.push_back(std::make_unique<WireClient>());
      ids.push_back(LoginAs(*clients.back(), sim.Port()));
      ASSERT_NE(ids.back(), 0u) << i;
    }
    std::sort(ids.begin(), ids.end());
    // Ids of logins that are open together must differ, since a binding finds its login by id.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    ::kill(sim.Pid(), sig);
    for (auto& c : clients) EXPECT_TRUE(c->WaitClosed(5000));
    int status = sim.Stop();
    // A process killed by the signal itself would fail WIFEXITED, so this asks for a handler that
    // leaves with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(DevsimProcessTest, HelpAndBadCommandLine) {
  const std::string program = TARVO_BINARY_DIR "/tools/devsim/tarvo-devsim";
  auto run = [&](const std::string& args, std::string* out) {
    FILE* f = ::popen((program + " " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out->append(buf, n);
    return f ? ::pclose(f) : -1;
  };
  std::string out;
  int status = run("--help", &out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* option : {"--port", "--per-channel", "--chunk", "--drop-control-after",
                             "--stall-after", "--stall-for", "--delayed-ack", "--garbage-rate",
                             "--source", "--log", "--cache"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
  out.clear();
  status = run("--fps 0", &out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_NE(out.find("--fps"), std::string::npos);
}

TEST(DevsimFixture, UnusedPortRefusesAndLogLinesParse) {
  uint16_t port = UnusedLocalPort();
  ASSERT_NE(port, 0);
  WireClient client;
  EXPECT_FALSE(client.Connect(port));

  LogEntry e;
  ASSERT_TRUE(ParseLogLine(
      R"({"t":12,"dir":"rx","conn":3,"cmd":17,"len":5,"b8":0,"hdr":"11000000","text":"a\"b\r\n\u0001"})",
      &e));
  EXPECT_EQ(e.time_ms, 12);
  EXPECT_EQ(e.direction, "rx");
  EXPECT_EQ(e.connection, 3);
  EXPECT_EQ(e.command, 0x11);
  EXPECT_EQ(e.body_length, 5);
  EXPECT_EQ(e.header, (std::vector<uint8_t>{0x11, 0, 0, 0}));
  EXPECT_EQ(e.Get("text"), std::string("a\"b\r\n\x01"));
  // The same entry is used again, so values from the line before must not remain. An event line
  // has no command: it reads as -1 even though this one contains "cmd":5.
  ASSERT_TRUE(ParseLogLine(R"({"t":1,"dir":"ev","conn":0,"ev":"stop","cmd":5,"ok":true})", &e));
  EXPECT_EQ(e.command, -1);
  EXPECT_EQ(e.event, "stop");
  EXPECT_EQ(e.Get("ok"), "true");
  // The rejected lines are an empty one, an unclosed object, a missing value, a trailing comma, an
  // unclosed string, an array, text after the object, and a header that is not hex.
  for (const char* bad : {"", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\":\"x}", "[1]", "{\"a\":1} x",
                          "{\"hdr\":\"zz\",\"dir\":\"rx\"}"})
    EXPECT_FALSE(ParseLogLine(bad, &e)) << bad;
}

}  // namespace
}  // namespace devsim_test
