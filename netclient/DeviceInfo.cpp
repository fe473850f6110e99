/*
 * Turns the bytes of a login reply into the fixed device record and converts user names to UTF-8.
 * BuildDeviceInfoRecord takes the type index and family text from TypeIndexOf, or the text from
 * the reply itself, and stores numbers through Set32. UserNameToUtf8 passes each converted
 * two-byte character to EncodeUtf8. Nothing here keeps state between calls.
 */
#include "netclient/DeviceInfo.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"

const char kUnknownFamily[] = "Unknown device type.";

// Stores the low byte first, as Get32 reads it, whatever the host's byte order: 25 becomes 19 00
// 00 00 in hex.
void DeviceInfoRecord::Set32(int at, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

// An unlisted code gets index 25 and the unknown text; 255 also gets 25 but a null family, which
// sends the caller to the reply's body. Codes 51, 55 and 60 share index 20, so an index does not
// lead back to one code.
int32_t TypeIndexOf(uint8_t type_code, const char** family) {
  struct Entry {
    uint8_t code;
    int32_t type_index;
    const char* family;
  };
  static const Entry kTable[] = {
      {0, 10, "HDVR-1604"},  {1, 9, "HDVR-0804"},   {2, 8, "HDVR-0404"},  {3, 2, "LDVR-0401"},
      {4, 15, "NVR-1601"},   {5, 23, "NVR-3202"},   {6, 24, "NVR-6404"},  {7, 16, "MDVR-0802"},
      {8, 17, "MDVR-0401"},  {9, 18, "IPC-B100"},   {10, 21, "IPC-D200"}, {11, 22, "IPC-S300"},
      {50, 19, "ENC-0100"},  {51, 20, "ENC-0400"},  {55, 20, "ENC-0800"}, {60, 20, "ENC-1600"},
  };
  for (const auto& e : kTable) {
    if (e.code == type_code) {
      if (family) *family = e.family;
      return e.type_index;
    }
  }
  if (family) *family = type_code == 255 ? nullptr : kUnknownFamily;
  return 25;
}

DeviceInfoRecord BuildDeviceInfoRecord(const uint8_t* reply, int32_t reply_length) {
  DeviceInfoRecord r;
  const char* family = nullptr;
  int32_t t = TypeIndexOf(reply[12], &family);
  if (family) {
    std::memcpy(r.bytes + kFamilyTextOffset, family, std::strlen(family) + 1);
  } else {
    // The name travels in the reply's body, of which at most 32 bytes were kept.
    int32_t body = reply_length - 32;
    uint32_t announced = reply[4] | (reply[5] << 8) | (reply[6] << 16) |
                         (static_cast<uint32_t>(reply[7]) << 24);
    // The sign is tested first because a negative body would turn into a huge unsigned number.
    // With reply_length 64 and 10 bytes announced, body drops from 32 to 10.
    if (body > 0 && static_cast<uint32_t>(body) > announced) body = static_cast<int32_t>(announced);
    if (body > 0) {
      const uint8_t* name = reply + 32;
      int32_t n = 0;
      while (n < body && name[n] != 0) ++n;
      // No terminator is copied: the record starts zeroed, so the byte after the name is already
      // 0.
      std::memcpy(r.bytes + kFamilyTextOffset, name, static_cast<size_t>(n));
    }
  }
  r.Set32(0, t);
  r.Set32(4, reply[10]);
  r.Set32(8, (t == 2 || t == 4 || t == 12) ? 4 : (t == 7 || t == 11) ? 16 : 8);
  r.Set32(12, t == 12 ? 2 : 3);
  r.Set32(16, 0);
  r.bytes[20] = reply[28] == 0 ? 1 : 0;
  r.bytes[21] = (t >= 8 && t <= 12) ? 1 : 0;
  r.Set32(24, reply[11]);
  r.bytes[28] = 1;
  r.bytes[29] = reply[1] != 0 ? 1 : 0;
  return r;
}

// Fills the bytes from the last to the first, six bits each, and leaves the top bits for the lead
// byte. 0x20AC gives AC, then 82, then E2. The caller provides room for up to 6 bytes.
int32_t EncodeUtf8(uint32_t cp, uint8_t* out) {
  if (cp == 0) return -1;
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  int32_t n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : cp < 0x200000 ? 4 : cp < 0x4000000 ? 5 : 6;
  static const uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  for (int32_t i = n - 1; i > 0; --i) {
    out[i] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  out[0] = static_cast<uint8_t>(kLead[n] | cp);
  return n;
}

void UserNameToUtf8(const char* s, int32_t n, char* d, int32_t m) {
  if (m <= 0) return;
  if (!s || n < 0) n = 0;
  // Large enough for the worst case: two source bytes make one 16-bit unit, which takes at most
  // three bytes.
  std::vector<uint8_t> out(static_cast<size_t>(n + 1) * 2 + 8, 0);
  size_t o = 0;
  if (platform::NarrowIsUtf8()) {
    std::memcpy(out.data(), s, static_cast<size_t>(n));
    o = static_cast<size_t>(n);
  } else {
    const std::string code_page = platform::NarrowCodePage();
    int32_t i = 0;
    while (i < n) {
      auto c = static_cast<uint8_t>(s[i]);
      if (c < 0x80) {
        out[o++] = c;
        ++i;
        continue;
      }
      // Stays 0 when the trail byte is missing, so the -1 from EncodeUtf8 ends the name in that
      // case too.
      char16_t unit = 0;
      if (i + 1 < n)
        platform::DoubleByteToUtf16(code_page, c, static_cast<uint8_t>(s[i + 1]), &unit);
      int32_t w = EncodeUtf8(unit, out.data() + o);
      if (w < 0) break;  // unconvertible: the name ends here
      o += static_cast<size_t>(w);
      i += 2;
    }
  }
  out[o] = 0;
  size_t copy = std::min(static_cast<size_t>(m), static_cast<size_t>(n + 1) * 2);
  std::memcpy(d, out.data(), copy);
  d[m - 1] = 0;
}
