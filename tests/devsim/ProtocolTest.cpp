// The simulator's codec against byte strings built by hand from the packet tables.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/devsim/Protocol.h"

namespace devsim {
namespace {

// Runs the bytes through a real PacketReader, so each test also covers the framing. Nothing may
// stay buffered, which means the length in the header has to match the body given. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
Packet MakePacket(std::vector<uint8_t> bytes) {
  PacketReader reader;
  reader.Feed(bytes.data(), bytes.size());
  Packet p;
  EXPECT_TRUE(reader.Next(&p));
  EXPECT_EQ(reader.buffered(), 0u);
  return p;
}

// Builds n zero bytes and sets the listed offsets, so a test names just the bytes that matter.
// Offsets are not checked and must be below n.
std::vector<uint8_t> Bytes(size_t n, std::initializer_list<std::pair<size_t, uint8_t>> set) {
  std::vector<uint8_t> v(n, 0);
  for (auto [at, value] : set) v[at] = value;
  return v;
}

TEST(DevsimProtocol, LoginShortForm) {
  // "admin"/"pelvo", and an 8-byte name that fills its field without a terminator.
  auto p = Bytes(32, {{0, 0xA0}, {3, 0x50}, {24, 4}, {25, 1}, {30, 0xA1}, {31, 0xAA}});
  // The rest of each eight-byte field stays zero, and that is what ends the shorter strings.
  std::memcpy(&p[8], "admin", 5);
  std::memcpy(&p[16], "pelvo", 5);
  LoginRequest req;
  std::string error;
  ASSERT_TRUE(ParseLoginRequest(MakePacket(p), &req, &error)) << error;
  EXPECT_FALSE(req.long_form);
  ASSERT_EQ(req.candidates.size(), 1u);
  EXPECT_EQ(req.candidates[0].user, "admin");
  EXPECT_EQ(req.candidates[0].password, "pelvo");

  // The name now fills bytes 8 to 15 and the password starts right behind it at 16. A parser
  // looking for a terminator would run the two together.
  std::memcpy(&p[8], "abcdefgh", 8);
  std::memcpy(&p[16], "12345678", 8);
  ASSERT_TRUE(ParseLoginRequest(MakePacket(p), &req, &error));
  EXPECT_EQ(req.candidates[0].user, "abcdefgh");
  EXPECT_EQ(req.candidates[0].password, "12345678");
}

TEST(DevsimProtocol, LoginLongFormSplitsEveryWay) {
  // A 9-byte name and a 5-byte password: 48 bytes, length 16, "name&&pass" as the body.
  auto p = Bytes(32, {{0, 0xA0}, {3, 0x50}, {4, 16}, {24, 4}, {25, 1}, {30, 0xA1}, {31, 0xAA}});
  const std::string text = "ninechars&&pelvo";
  p.insert(p.end(), text.begin(), text.end());
  ASSERT_EQ(p.size(), 48u);
  LoginRequest req;
  std::string error;
  ASSERT_TRUE(ParseLoginRequest(MakePacket(p), &req, &error)) << error;
  EXPECT_TRUE(req.long_form);
  ASSERT_EQ(req.candidates.size(), 1u);
  EXPECT_EQ(req.candidates[0].user, "ninechars");
  EXPECT_EQ(req.candidates[0].password, "pelvo");

  // "&&" inside a password leaves two readings; both are offered.
  auto q = Bytes(32, {{0, 0xA0}, {4, 14}});
  // 2 + 2 + 2 + 2 + 6 = 14 bytes, the length set in byte 4. Cutting at the first "&&" gives "ab",
  // cutting at the second gives "ab&&cd", and the candidates come in that order.
  const std::string odd = "ab&&cd&&efghij";
  q.insert(q.end(), odd.begin(), odd.end());
  ASSERT_TRUE(ParseLoginRequest(MakePacket(q), &req, &error));
  ASSERT_EQ(req.candidates.size(), 2u);
  EXPECT_EQ(req.candidates[0].user, "ab");
  EXPECT_EQ(req.candidates[0].password, "cd&&efghij");
  EXPECT_EQ(req.candidates[1].user, "ab&&cd");

  // A body without any "&&" cannot be split into name and password and is refused.
  auto bad = Bytes(32, {{0, 0xA0}, {4, 5}});
  bad.insert(bad.end(), {'a', 'b', 'c', 'd', 'e'});
  EXPECT_FALSE(ParseLoginRequest(MakePacket(bad), &req, &error));
}

TEST(DevsimProtocol, ChannelRequestTableForm) {
  // Channel 2 opened on a 4-channel device while channel 0 streams, stream type 1.
  auto p = Bytes(48, {{0, 0x11}, {4, 16}, {8, 1}, {10, 1}, {32, 1}, {34, 1}});
  ChannelRequest req;
  std::string error;
  ASSERT_TRUE(ParseChannelRequest(MakePacket(p), &req, &error)) << error;
  EXPECT_FALSE(req.text_form);
  // Channel n has its bytes at 8 + n in the header and 32 + n in the packet, the latter being body
  // byte n. Both are set for channels 0 and 2.
  EXPECT_EQ(req.want[0], 1);
  EXPECT_EQ(req.want[1], 0);
  EXPECT_EQ(req.want[2], 1);
  EXPECT_EQ(req.want[3], 0);
  EXPECT_EQ(req.stream_type[2], 1);
  EXPECT_EQ(req.stream_type[1], 0);

  // An eight-byte body is too short for the table and is refused, although its length field is
  // right.
  auto short_body = Bytes(40, {{0, 0x11}, {4, 8}});
  EXPECT_FALSE(ParseChannelRequest(MakePacket(short_body), &req, &error));
}

TEST(DevsimProtocol, ChannelRequestTextForm) {
  const std::string text = "ChannelName:20\r\nStream:1\r\nOperate:0\r\nProtocol:tcp\r\n\r\n";
  // Ties the literal 53 in the header below to the text. If the text is edited, this fails first
  // instead of the parser.
  ASSERT_EQ(text.size(), 53u);
  auto p = Bytes(32, {{0, 0x11}, {4, 53}, {26, 8}});
  p.insert(p.end(), text.begin(), text.end());
  ASSERT_EQ(p.size(), 85u);
  ChannelRequest req;
  std::string error;
  ASSERT_TRUE(ParseChannelRequest(MakePacket(p), &req, &error)) << error;
  EXPECT_TRUE(req.text_form);
  EXPECT_EQ(req.channel, 20);
  EXPECT_EQ(req.stream, 1);
  EXPECT_EQ(req.operate, 0);

  // In turn: a channel that is not a number, no channel at all, a line without a colon, and a
  // channel number too large for 32 bits. Each text is shorter than 256 bytes, so its length fits
  // in byte 4 alone.
  for (const std::string bad :
       {"ChannelName:x\r\nOperate:1\r\n\r\n", "Stream:1\r\nOperate:1\r\n\r\n",
        "ChannelName:3\r\nOperate\r\n\r\n", "ChannelName:99999999999\r\nOperate:1\r\n"}) {
    auto q = Bytes(32, {{0, 0x11}, {4, uint8_t(bad.size())}, {26, 8}});
    q.insert(q.end(), bad.begin(), bad.end());
    EXPECT_FALSE(ParseChannelRequest(MakePacket(q), &req, &error)) << bad;
  }
}

TEST(DevsimProtocol, BindingAndPtz) {
  // The login id is little-endian from byte 8, so 78 56 34 12 reads as 0x12345678. The channel in
  // byte 13 counts from 1: 3 means channel 2, and 0 is refused.
  auto bind =
      Bytes(32, {{0, 0xF1}, {8, 0x78}, {9, 0x56}, {10, 0x34}, {11, 0x12}, {12, 1}, {13, 3}});
  BindRequest b;
  std::string error;
  ASSERT_TRUE(ParseBindRequest(MakePacket(bind), &b, &error));
  EXPECT_EQ(b.login_id, 0x12345678u);
  EXPECT_EQ(b.channel, 2);
  bind[13] = 0;
  EXPECT_FALSE(ParseBindRequest(MakePacket(bind), &b, &error));

  // Byte 8 tells a stop from a movement. The third parameter sits apart from the others, at byte
  // 16.
  PtzRequest control = ParsePtzRequest(
      MakePacket(Bytes(32, {{0, 0x12}, {9, 1}, {10, 7}, {11, 4}, {12, 5}, {16, 6}})));
  EXPECT_FALSE(control.stop);
  EXPECT_EQ(control.channel, 1);
  EXPECT_EQ(control.code, 7);
  EXPECT_EQ(control.param1, 4);
  EXPECT_EQ(control.param2, 5);
  EXPECT_EQ(control.param3, 6);
  EXPECT_TRUE(ParsePtzRequest(MakePacket(Bytes(32, {{0, 0x12}, {8, 1}, {9, 1}, {10, 7}}))).stop);
}

// One pair of packets is 32 + 35 = 67 bytes, so the stream has 201 bytes and is tried with 202
// split points. These include both ends, where one of the two Feed calls gets no bytes.
TEST(DevsimProtocol, ReaderCutsPacketsAtAnyBoundary) {
  std::vector<uint8_t> stream;
  auto keep = Bytes(32, {{0, 0xA1}});
  auto text = Bytes(32, {{0, 0x11}, {4, 3}, {26, 8}});
  text.insert(text.end(), {'a', 'b', 'c'});
  for (int i = 0; i < 3; ++i) {
    stream.insert(stream.end(), keep.begin(), keep.end());
    stream.insert(stream.end(), text.begin(), text.end());
  }
  // Every split point of the stream gives the same six packets.
  for (size_t split = 0; split <= stream.size(); ++split) {
    PacketReader reader;
    std::vector<Packet> got;
    Packet p;
    reader.Feed(stream.data(), split);
    while (reader.Next(&p)) got.push_back(p);
    // The reader has to keep the unfinished packet from the first Feed, and whatever it already
    // returned must not come again.
    reader.Feed(stream.data() + split, stream.size() - split);
    while (reader.Next(&p)) got.push_back(p);
    ASSERT_EQ(got.size(), 6u) << split;
    EXPECT_EQ(got[5].command(), 0x11);
    EXPECT_EQ(std::string(got[5].body.begin(), got[5].body.end()), "abc");
  }
  // A body of 34816 bytes is a packet; one byte more can never be resynchronised.
  auto big = Bytes(32, {{0, 0x99}, {4, 0x00}, {5, 0x88}});
  big.resize(32 + 34816);
  PacketReader ok;
  ok.Feed(big.data(), big.size());
  Packet p;
  EXPECT_TRUE(ok.Next(&p));
  // The length is little-endian from byte 4: 00 88 is 0x8800 = 34816, and 01 88 is one more.
  big[4] = 1;
  PacketReader bad;
  // Only the header is fed, so the reader has to fail on the announced length itself and not wait
  // for the body.
  bad.Feed(big.data(), 32);
  EXPECT_FALSE(bad.Next(&p));
  EXPECT_TRUE(bad.failed());
  // 0x80 in byte 7 sets the top bit of the length, which makes it negative as a signed 32-bit
  // number.
  auto negative = Bytes(32, {{0, 0xA1}, {7, 0x80}});
  PacketReader neg;
  neg.Feed(negative.data(), negative.size());
  EXPECT_FALSE(neg.Next(&p));
  EXPECT_TRUE(neg.failed());
}

TEST(DevsimProtocol, Replies) {
  LoginReply r;
  r.channels = 16;
  r.type_code = 5;
  r.login_id = 0xA1B2C3D4;
  r.byte1 = 1;
  r.byte3 = 0x30;
  r.byte11 = 9;
  r.byte31 = 8;
  auto bytes = BuildLoginReply(r);
  auto expect = Bytes(32, {{0, 0xB0},
                           {1, 1},
                           {3, 0x30},
                           {10, 16},
                           {11, 9},
                           {12, 5},
                           {16, 0xD4},
                           {17, 0xC3},
                           {18, 0xB2},
                           {19, 0xA1},
                           {31, 8}});
  EXPECT_EQ(bytes, expect);

  // The login id is still set in r, but a refusal must send it as 0. Byte 8 marks the refusal and
  // byte 9 carries the reason.
  r.accepted = false;
  r.reason = 4;
  bytes = BuildLoginReply(r);
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[9], 4);
  EXPECT_EQ(GetLe32(&bytes[16]), 0u);

  // Type code 255 carries the family name as the body.
  r.accepted = true;
  r.type_code = 255;
  r.family_name = "XR-16";
  bytes = BuildLoginReply(r);
  // 32 header bytes and the five of "XR-16".
  ASSERT_EQ(bytes.size(), 37u);
  EXPECT_EQ(GetLe32(&bytes[4]), 5u);
  EXPECT_EQ(std::string(bytes.begin() + 32, bytes.end()), "XR-16");

  // Mirrors what ParseBindRequest reads: the id goes out low byte first and channel 2 is written
  // as 3.
  EXPECT_EQ(BuildBindReply(0x01020304, 2),
            Bytes(32, {{0, 0xF1}, {8, 4}, {9, 3}, {10, 2}, {11, 1}, {12, 1}, {13, 3}}));
  // Here the channel in byte 8 counts from 0, unlike the one in a binding. 34816 is 0x8800, so
  // byte 4 is zero and byte 5 is 0x88.
  auto media = BuildMediaHeader(5, 34816);
  EXPECT_EQ(std::vector<uint8_t>(media.begin(), media.end()),
            Bytes(32, {{0, 0xBC}, {5, 0x88}, {8, 5}}));
}

}  // namespace
}  // namespace devsim
