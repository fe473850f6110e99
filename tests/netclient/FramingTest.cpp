/*
 * Checks how a byte stream is cut into packets and how request packets are laid out. The framing
 * tests build packets with Packet32 and Body, push ranges of them through PacketFraming with Feed,
 * and compare what RecordingSink noted with the expected calls. PacketFraming gets the sink by
 * pointer, so each test declares the sink first. The builder tests need no stream: they copy a
 * finished packet with Bytes and look at single offsets, while FakeDevice supplies the device
 * state that a channel request reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netclient/Framing.h"

namespace {

// Records every call; consecutive media pieces of one channel are joined, since how a
// body is cut into pieces depends only on the receive blocks.
struct RecordingSink : IReplySink {
  std::vector<std::string> calls;
  int media_pieces = 0;

  void OnLoginReply(const uint8_t* b, int32_t n) override { Add("login", b, n); }
  void OnBindReply(const uint8_t* b, int32_t n) override { Add("bind", b, n); }
  void OnAliveReply(const uint8_t* b, int32_t n) override { Add("alive", b, n); }
  void OnMediaData(const uint8_t* b, int32_t n, uint8_t channel, int32_t reserved) override {
    // A media call without bytes fails here, so a packet with an empty body must give no call at
    // all.
    EXPECT_GT(n, 0);
    EXPECT_EQ(reserved, 0);
    ++media_pieces;
    std::string tag = "media" + std::to_string(channel) + ":";
    // The tag ends in a colon, so a piece for channel 1 cannot be appended to an entry that starts
    // with media12.
    if (!calls.empty() && calls.back().rfind(tag, 0) == 0 && joinable_) {
      calls.back().append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    } else {
      calls.push_back(tag + std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n)));
    }
    joinable_ = true;
  }
  void Add(const char* name, const uint8_t* b, int32_t n) {
    calls.push_back(std::string(name) + ":" +
                    std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n)));
    joinable_ = false;
  }
  // Media pieces of two packets in a row must not be joined.
  void PacketBoundary() { joinable_ = false; }
  bool joinable_ = false;
};

// Builds a 32-byte header: command in byte 0, body length little-endian in bytes 4 to 7, and byte
// 8, which carries the channel in media packets. The length is written unchecked, so a test can
// declare a body that it does not append.
std::string Packet32(uint8_t cmd, uint32_t length, uint8_t byte8 = 0, uint8_t fill = 0) {
  std::string h(32, static_cast<char>(fill));
  h[0] = static_cast<char>(cmd);
  WriteLE32(reinterpret_cast<uint8_t*>(&h[4]), length);
  h[8] = static_cast<char>(byte8);
  return h;
}

// Steps by 13 modulo 256; as 13 is odd, no value repeats within 256 bytes, and a lost or shifted
// byte shows in the comparison.
std::string Body(size_t n, char seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13);
  return s;
}

// Passes the half-open range from..to. An empty range makes no call, so two cuts at the same place
// just give fewer blocks.
void Feed(PacketFraming& f, const std::string& s, size_t from, size_t to) {
  if (to > from) f.Feed(reinterpret_cast<const uint8_t*>(s.data()) + from, static_cast<int32_t>(to - from));
}

// A stream with every kind of packet: login reply with and without a family name,
// acknowledgements, binding replies, media on two channels (one empty), and a command
// the client does not know, whose body must be skipped.
struct Stream {
  std::string bytes;
  std::vector<std::string> expected;
};

Stream MixedStream() {
  Stream s;
  std::string login = Packet32(0xB0, 0, 0, 0);
  login[10] = 4;
  s.bytes += login;
  s.expected.push_back("login:" + login);
  std::string media3 = Body(100, 'a');
  s.bytes += Packet32(0xBC, 100, 3) + media3;
  s.expected.push_back("media3:" + media3);
  // These ten bytes must be counted off although no callback gets them; otherwise they would be
  // read as the start of the next header.
  s.bytes += Packet32(0x55, 10, 9) + Body(10, 'z');  // unknown: skipped
  std::string ack = Packet32(0xB1, 0);
  s.bytes += ack;
  s.expected.push_back("alive:" + ack);
  s.bytes += Packet32(0xBC, 0, 7);  // empty media body: no call
  std::string bind = Packet32(0xF1, 0, 0, 0);
  s.bytes += bind;
  s.expected.push_back("bind:" + bind);
  // Declares 40 body bytes, of which the callback gets 32 behind the 32-byte header. The other 8
  // must still be consumed, or the media packet after them would start at the wrong place.
  std::string named = Packet32(0xB0, 40, 0);
  named[12] = static_cast<char>(255);
  std::string name = Body(40, 'N');
  s.bytes += named + name;
  s.expected.push_back("login:" + named + name.substr(0, 32));  // bounded at 64 bytes
  std::string media5 = Body(77, 'q');
  s.bytes += Packet32(0xBC, 77, 5) + media5;
  s.expected.push_back("media5:" + media5);
  return s;
}

TEST(Framing, EverySplitOfTheStreamGivesTheSameCalls) {
  Stream s = MixedStream();
  const size_t n = s.bytes.size();
  // One and two cuts at every position.
  for (size_t i = 0; i <= n; ++i) {
    // The stream has 483 bytes, so i <= j gives 117370 pairs, covering cuts inside headers, inside
    // bodies and between packets.
    for (size_t j = i; j <= n; ++j) {
      RecordingSink sink;
      PacketFraming f(&sink);
      Feed(f, s.bytes, 0, i);
      Feed(f, s.bytes, i, j);
      Feed(f, s.bytes, j, n);
      ASSERT_EQ(sink.calls, s.expected) << "cuts at " << i << " and " << j;
      // The last body is complete, so a header is due; leftover state would show here even when
      // the calls match.
      ASSERT_TRUE(f.HeaderDue());
    }
  }
}

TEST(Framing, PiecesArriveAsTheyComeWithTheirChannel) {
  std::string body = Body(300, 'b');
  std::string s = Packet32(0xBC, 300, 9) + body;
  RecordingSink sink;
  PacketFraming f(&sink);
  Feed(f, s, 0, 100);
  Feed(f, s, 100, 200);
  // The three blocks bring 68 body bytes after the header, then 100, then 132: 300 bytes in three
  // calls, which the sink joins into one entry.
  Feed(f, s, 200, s.size());
  EXPECT_EQ(sink.media_pieces, 3);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0], "media9:" + body);
}

TEST(Framing, BodyLengthOutOfRangeDropsTheRestOfTheBlock) {
  // 34816 is the largest length accepted. The last two values are negative as signed 32-bit
  // numbers, so a signed check against the upper bound alone would let them through.
  struct Case {
    uint32_t length;
    bool accepted;
  } cases[] = {{34816, true}, {34817, false}, {0x80000000u, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    RecordingSink sink;
    PacketFraming f(&sink);
    std::string ack = Packet32(0xB1, 0);
    // 42 bytes follow the header. When 34816 is accepted they all count as body, the
    // acknowledgement included, so there is one call and the body stays open.
    std::string block = Packet32(0xBC, c.length, 1) + std::string(10, 'x') + ack;
    Feed(f, block, 0, block.size());
    if (c.accepted) {
      EXPECT_EQ(sink.calls.size(), 1u);  // the ten bytes, as the start of the body
      EXPECT_FALSE(f.HeaderDue());
    } else {
      EXPECT_TRUE(sink.calls.empty());  // the acknowledgement went with the block
      EXPECT_TRUE(f.HeaderDue());
      Feed(f, ack, 0, ack.size());  // the next block starts with a header
      EXPECT_EQ(sink.calls.size(), 1u);
    }
  }
}

TEST(Framing, ResetDropsAPartialHeaderAndBody) {
  RecordingSink sink;
  PacketFraming f(&sink);
  // Declares 50 body bytes but brings 20, so one media call is made and 30 bytes are outstanding
  // at the reset.
  std::string s = Packet32(0xBC, 50, 1) + Body(20, 'c');
  Feed(f, s, 0, s.size());
  f.Reset();
  EXPECT_TRUE(f.HeaderDue());
  std::string ack = Packet32(0xB1, 0);
  // If these 10 bytes outlived the reset, they would form a header with the first 22 of the full
  // packet, and the recorded bytes would differ.
  Feed(f, ack, 0, 10);
  f.Reset();
  Feed(f, ack, 0, ack.size());
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[1], "alive:" + ack);
}

// Copies only the bytes up to length, so the packet may be a temporary; the terminator behind them
// has to be read from the packet itself.
std::vector<uint8_t> Bytes(const Packet& p) {
  return std::vector<uint8_t>(p.data.get(), p.data.get() + p.length);
}

TEST(Builders, LoginRequestShortAndLongForm) {
  Packet shortp = BuildLoginRequest("admin", "pelvo");
  ASSERT_EQ(shortp.length, 32);
  auto b = Bytes(shortp);
  EXPECT_EQ(b[0], 0xA0);
  EXPECT_EQ(b[3], 0x50);
  EXPECT_EQ(ReadLE32(&b[4]), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[8]), 5), "admin");
  EXPECT_EQ(b[13], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[16]), 5), "pelvo");
  EXPECT_EQ(b[24], 4);
  EXPECT_EQ(b[25], 1);
  EXPECT_EQ(b[30], 0xA1);
  EXPECT_EQ(b[31], 0xAA);

  // Nine characters do not fit between offsets 8 and 16, so both texts move into the body: 9 + 2
  // for the separator + 5 = 16, and 32 + 16 = 48.
  Packet longp = BuildLoginRequest("operator1", "pelvo");
  ASSERT_EQ(longp.length, 48);
  b = Bytes(longp);
  EXPECT_EQ(ReadLE32(&b[4]), 16u);
  EXPECT_EQ(b[8], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[32]), 16), "operator1&&pelvo");
  EXPECT_EQ(longp.data[48], 0);  // terminator past the sent length

  // A long password keeps the long form, whatever the user name.
  std::string pw(60, 'p');
  Packet longpw = BuildLoginRequest("a", pw.c_str());
  EXPECT_EQ(longpw.length, 34 + 1 + 60);
  EXPECT_EQ(BuildLoginRequest(nullptr, "x").length, 32);
}

struct FakeDevice : IPacketDevice {
  int32_t type_index = 10;
  int32_t channels = 4;
  std::vector<int32_t> open;  // stream type per channel, 0 closed
  int32_t TypeIndex() override { return type_index; }
  int32_t ChannelCount() override { return channels; }
  // A channel beyond the list counts as closed, so a test may leave the list shorter than the
  // channel count.
  bool OpenStream(int32_t c, int32_t* type) override {
    if (c < 0 || c >= static_cast<int32_t>(open.size()) || open[c] == 0) return false;
    *type = open[c];
    return true;
  }
};

TEST(Builders, ChannelRequestTableForm) {
  FakeDevice d;
  d.open = {1, 0, 0, 0};
  // Channel 0 is open already and channel 2 is added, so both are marked: flags from byte 8,
  // stream types in the 16-byte body from byte 32.
  Packet p = BuildChannelRequest(d, 2, 1, 1);
  ASSERT_EQ(p.length, 48);
  auto b = Bytes(p);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(ReadLE32(&b[4]), 16u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 12), (std::vector<uint8_t>{1, 0, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 32, b.begin() + 36), (std::vector<uint8_t>{1, 0, 1, 0}));

  // Closing keeps the other open streams; a 40-channel device lists only the first 16.
  d.channels = 40;
  d.open.assign(40, 2);
  p = BuildChannelRequest(d, 3, 0, 0);
  b = Bytes(p);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(b[8 + i], i == 3 ? 0 : 1) << i;
    // Closing clears only the flag of channel 3; its type entry stays 2.
    EXPECT_EQ(b[32 + i], 2) << i;
  }
}

TEST(Builders, ChannelRequestTextForm) {
  FakeDevice d;
  d.channels = 32;
  // Channel 20 has no place in a 16-entry table. The text lines take 16 + 10 + 11 + 14 + 2 = 53
  // bytes, and with the header 85.
  Packet p = BuildChannelRequest(d, 20, 1, 0);
  ASSERT_EQ(p.length, 85);
  auto b = Bytes(p);
  EXPECT_EQ(ReadLE32(&b[4]), 53u);
  EXPECT_EQ(b[26], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[32]), 53),
            "ChannelName:20\r\nStream:1\r\nOperate:0\r\nProtocol:tcp\r\n\r\n");
}

TEST(Builders, FamiliesWithoutRequests) {
  FakeDevice d;
  // Together with the accepted values below, these test both sides of the edges 5/6, 12/13, 14/15
  // and 25/26.
  for (int32_t t : {0, 2, 5, 13, 14, 26}) {
    d.type_index = t;
    EXPECT_FALSE(BuildChannelRequest(d, 0, 1, 1)) << t;
    EXPECT_FALSE(BuildPtzControl(d, 0, 1, 0, 0, 0)) << t;
  }
  for (int32_t t : {6, 12, 15, 25}) {
    d.type_index = t;
    EXPECT_TRUE(BuildChannelRequest(d, 0, 1, 1)) << t;
  }
}

TEST(Builders, PtzBindingKeepAlive) {
  FakeDevice d;
  auto b = Bytes(BuildPtzControl(d, 3, 7, 0x1FF, 2, 9));
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[8], 0);
  EXPECT_EQ(b[9], 3);
  EXPECT_EQ(b[10], 7);
  EXPECT_EQ(b[11], 0xFF);  // low byte only
  EXPECT_EQ(b[12], 2);
  EXPECT_EQ(b[16], 9);

  b = Bytes(BuildPtzStop(3, 7));
  EXPECT_EQ(b[0], 0x12);
  // Stop shares command 0x12 with the control packet; byte 8 tells them apart.
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(b[9], 3);
  EXPECT_EQ(b[10], 7);

  b = Bytes(BuildBinding(0x11223344, 0));
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(b[0], 0xF1);
  EXPECT_EQ(ReadLE32(&b[8]), 0x11223344u);
  EXPECT_EQ(b[12], 1);
  EXPECT_EQ(b[13], 1);

  b = Bytes(BuildKeepAlive());
  // Compares the whole packet, so a stray nonzero byte anywhere after the command fails.
  EXPECT_EQ(b, std::vector<uint8_t>([] {
              std::vector<uint8_t> v(32, 0);
              v[0] = 0xA1;
              return v;
            }()));
}

}  // namespace
