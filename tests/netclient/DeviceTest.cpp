#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "netclient/Device.h"
#include "netclient/DeviceInfo.h"
#include "netclient/RealPlay.h"
#include "platform/CodePage.h"

namespace {

std::string Utf8Of(const std::string& name) {
  char out[130];
  std::memset(out, 'X', sizeof out);
  UserNameToUtf8(name.data(), static_cast<int32_t>(name.size()), out,
                 static_cast<int32_t>(std::min<size_t>((name.size() + 1) * 2, sizeof out)));
  return out;
}

TEST(UserName, Utf8CodePagePassesUnchanged) {
  platform::SetNarrowCodePage("UTF-8");
  EXPECT_EQ(Utf8Of("admin"), "admin");
  EXPECT_EQ(Utf8Of("J\xC3\xBCrgen\xE4\xB8\xAD"), "J\xC3\xBCrgen\xE4\xB8\xAD");
  EXPECT_EQ(Utf8Of(""), "");
}

TEST(UserName, DoubleByteCodePageConvertsPairs) {
  platform::SetNarrowCodePage("GBK");
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      // Two characters at or above U+0800 between ASCII letters: two 3-byte sequences.
      {"a\xD6\xD0" "b\xCE\xC4" "c", "a\xE4\xB8\xAD" "b\xE6\x96\x87" "c"},
      // A character below U+0800 (Cyrillic A): a 2-byte sequence.
      {"x\xA7\xA1", "x\xD0\x90"},
      // A lead byte with nothing after it ends the name instead of reading past it.
      {"ab\xD6", "ab"},
      // A pair the code page cannot convert ends the name too.
      {"ab\xFF\xFFzz", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8Of(c.gbk), c.utf8) << c.gbk;
  platform::SetNarrowCodePage("UTF-8");
}

TEST(UserName, EncoderWidths) {
  struct Case {
    uint32_t cp;
    int32_t n;
  } cases[] = {{0, -1}, {0x41, 1}, {0x7F, 1}, {0x80, 2}, {0x7FF, 2},
               {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x7FFFFFFF, 6}};
  for (const auto& c : cases) {
    uint8_t out[8] = {};
    EXPECT_EQ(EncodeUtf8(c.cp, out), c.n) << c.cp;
  }
  uint8_t out[8] = {};
  EncodeUtf8(0x4E2D, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "\xE4\xB8\xAD");
}

std::array<uint8_t, 64> Reply(uint8_t type_code, uint8_t channels) {
  std::array<uint8_t, 64> r{};
  r[0] = 0xB0;
  r[1] = 3;
  r[10] = channels;
  r[11] = 0x42;
  r[12] = type_code;
  r[28] = 0;
  return r;
}

TEST(DeviceInfo, RecordFromTheLoginReply) {
  struct Case {
    uint8_t type_code;
    int32_t type_index, a, b;
    uint8_t c;
  } cases[] = {{0, 10, 8, 3, 1},  {1, 9, 8, 3, 1},   {2, 8, 8, 3, 1},  {3, 2, 4, 3, 0},
               {10, 21, 8, 3, 0}, {51, 20, 8, 3, 0}, {60, 20, 8, 3, 0}, {12, 25, 8, 3, 0},
               {200, 25, 8, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type_code));
    auto reply = Reply(c.type_code, 255);
    DeviceInfoRecord r = BuildDeviceInfoRecord(reply.data(), 32);
    EXPECT_EQ(r.TypeIndex(), c.type_index);
    EXPECT_EQ(r.ChannelCount(), 255);
    EXPECT_EQ(r.FamilyAttributeA(), c.a);
    EXPECT_EQ(r.FamilyAttributeB(), c.b);
    EXPECT_EQ(r.bytes[21], c.c);
    EXPECT_EQ(r.bytes[20], 1);
    EXPECT_EQ(r.Get32(24), 0x42);
    EXPECT_EQ(r.bytes[28], 1);
    EXPECT_EQ(r.bytes[29], 1);
    EXPECT_GT(std::strlen(r.FamilyText()), 0u);
  }
  auto unknown = Reply(12, 1);
  EXPECT_STREQ(BuildDeviceInfoRecord(unknown.data(), 32).FamilyText(), "Unknown device type.");
}

TEST(DeviceInfo, FamilyNameOfTypeCode255IsBounded) {
  auto reply = Reply(255, 4);
  // Announced 40, kept 32: the name ends with the kept bytes.
  WriteLE32(reply.data() + 4, 40);
  std::memset(reply.data() + 32, 'N', 32);
  EXPECT_EQ(std::string(BuildDeviceInfoRecord(reply.data(), 64).FamilyText()), std::string(32, 'N'));
  // Announced 5: only those count, even when more was kept.
  WriteLE32(reply.data() + 4, 5);
  EXPECT_EQ(std::string(BuildDeviceInfoRecord(reply.data(), 64).FamilyText()), "NNNNN");
  // No body: an empty name.
  WriteLE32(reply.data() + 4, 0);
  EXPECT_EQ(std::string(BuildDeviceInfoRecord(reply.data(), 32).FamilyText()), "");
}

// A device without a network: an empty address never connects, so opening a stream makes
// a channel object without a media connection.
CDevice* LocalDevice(uint8_t channels) {
  auto* d = new CDevice(new CDeviceConnection, "", 0, "user-name-longer-than-twenty", "pw");
  auto reply = Reply(0, channels);
  d->StoreRecord(BuildDeviceInfoRecord(reply.data(), 32));
  return d;
}

TEST(Device, ReferenceCountAndProperties) {
  // Before the login completes the count is 0: AddRef refuses, one Release destroys.
  auto* pending = new CDevice(new CDeviceConnection, "127.0.0.1", 1, "u", "p");
  EXPECT_EQ(pending->AddRef(), 0);
  EXPECT_EQ(pending->Release(), 0);

  CDevice* d = LocalDevice(4);
  EXPECT_EQ(d->itf->AddRef(d), 2);
  EXPECT_EQ(d->itf->Release(d), 1);
  EXPECT_EQ(d->itf->ChannelCount(d), 4);
  EXPECT_EQ(d->itf->TypeIndex(d), 10);

  int32_t v = 0x0507;
  EXPECT_EQ(d->itf->SetProperty(d, kPropertyReplyHighBits, &v), 0);
  int32_t out = 0;
  EXPECT_EQ(d->itf->GetProperty(d, kPropertyReplyHighBits, &out), 0);
  EXPECT_EQ(out, 0x0507);
  EXPECT_EQ(d->itf->SetProperty(d, 26, &v), 0);  // outside the codes: ignored
  EXPECT_EQ(d->itf->GetProperty(d, kPropertyReplyHighBits, nullptr), -1);
  char text[kFamilyTextSize];
  d->itf->GetProperty(d, kPropertyUserName, text);
  EXPECT_STREQ(text, "user-name-longer-th");  // cut to its 20-byte field
  EXPECT_EQ(d->itf->Close(nullptr), -1);
  EXPECT_EQ(d->itf->Release(d), 0);
}

int32_t CountBytes(CRealPlayChannel*, const uint8_t*, int32_t count, int32_t, uintptr_t user) {
  *reinterpret_cast<int64_t*>(user) += count;
  return 1;
}

// A peer on 127.0.0.1 that takes connections and never answers: enough for a device whose
// connections exist, without a poll thread or a simulator.
struct SilentPeer {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentPeer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && listen(fd, 8) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~SilentPeer() { close(fd); }
};

TEST(Device, MediaReachesOnlyOpenChannelsWithinTheTable) {
  SilentPeer peer;
  ASSERT_NE(peer.port, 0);
  auto* control = new CDeviceConnection;
  ASSERT_EQ(control->Connect("127.0.0.1", peer.port, 1), 1);
  auto* d = new CDevice(control, "127.0.0.1", peer.port, "u", "p");
  auto reply = Reply(0, 70);
  d->StoreRecord(BuildDeviceInfoRecord(reply.data(), 32));
  int64_t delivered = 0;
  OpenParams p;
  p.data_function = &CountBytes;
  p.data_user = reinterpret_cast<uintptr_t>(&delivered);
  p.form = 1;
  p.channel = 63;
  CChannel* last = d->itf->Open(d, kKindRealPlay, &p);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(d->itf->Open(d, kKindRealPlay, &p), nullptr);  // already open
  p.channel = 64;  // beyond the media slots, though the device claims 70 channels
  EXPECT_EQ(d->itf->Open(d, kKindRealPlay, &p), nullptr);

  const uint8_t bytes[100] = {};
  for (int channel : {63, 64, 69, 200, 255, 0})
    CDevice::OnMedia(bytes, 100, static_cast<uint8_t>(channel), reinterpret_cast<uintptr_t>(d));
  EXPECT_EQ(delivered, 100);

  // Once closed, nothing more is delivered and the slot is free again.
  EXPECT_EQ(last->itf->CloseAndRelease(last), 1);
  CDevice::OnMedia(bytes, 100, 63, reinterpret_cast<uintptr_t>(d));
  EXPECT_EQ(delivered, 100);
  EXPECT_EQ(d->IsOpen(kKindRealPlay, &p), 0);
  d->itf->Release(d);
}

// A media connection that never connected has no transport for the poll thread to read,
// however often its channel is opened again.
TEST(Device, NoStreamOpensWithoutAControlConnection) {
  // The channel request could not go out, so opening reports failure instead of an
  // object that never delivers, and no media connection is left behind.
  CDevice* d = LocalDevice(2);
  OpenParams p;
  p.form = 1;
  p.channel = 1;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(d->itf->Open(d, kKindRealPlay, &p), nullptr) << round;
    EXPECT_EQ(d->Media(1), nullptr) << round;
  }
  d->itf->Release(d);
}

TEST(Ptz, CommandMappingAndClasses) {
  struct Case {
    int32_t api, device;
    bool continuous;
  } cases[] = {{0, 0, true},      {5, 5, true},     {6, 7, true},     {9, 10, true},
               {10, 16, false},   {12, 18, false},  {13, 15, false},  {14, 14, false},
               {15, 15, false},   {20, 20, false},  {33, 33, true},   {50, 50, false},
               {51, -1, false},   {112, 112, true}, {127, 127, true}, {128, -1, false},
               {-1, -1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(PtzDeviceCommand(c.api), c.device) << c.api;
    if (c.device >= 0) {
      EXPECT_EQ(PtzIsContinuous(c.api), c.continuous) << c.api;
    }
  }
}

}  // namespace
