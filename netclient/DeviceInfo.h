// What a login reply says about the device, and the user name's conversion to UTF-8.
#pragma once

#include <cstdint>

constexpr int32_t kDeviceInfoRecordSize = 288;
constexpr int32_t kFamilyTextOffset = 30;
constexpr int32_t kFamilyTextSize = kDeviceInfoRecordSize - kFamilyTextOffset;

// The 288-byte record built from the login reply (32 header bytes, then up to 32 bytes of
// its body, which carries the family name of type code 255).
struct DeviceInfoRecord {
  uint8_t bytes[kDeviceInfoRecordSize] = {};

  int32_t TypeIndex() const { return Get32(0); }
  int32_t ChannelCount() const { return Get32(4); }
  // Two values fixed by the device's family (4, 8 or 16; 2 or 3). The client itself reads
  // neither; they are kept for the interface table.
  int32_t FamilyAttributeA() const { return Get32(8); }
  int32_t FamilyAttributeB() const { return Get32(12); }
  const char* FamilyText() const { return reinterpret_cast<const char*>(bytes + kFamilyTextOffset); }
  int32_t Get32(int at) const {
    return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                (static_cast<uint32_t>(bytes[at + 3]) << 24));
  }
  void Set32(int at, int32_t v);
};

// The type index of a device type code, and its family identifier (null for 255, whose
// name comes with the reply).
int32_t TypeIndexOf(uint8_t type_code, const char** family);
extern const char kUnknownFamily[];

DeviceInfoRecord BuildDeviceInfoRecord(const uint8_t* reply, int32_t reply_length);

// Writes 1 to 3 (up to 6 for large values) bytes; -1 without writing for 0.
int32_t EncodeUtf8(uint32_t code_point, uint8_t* out);

// The user name in the narrow code page to UTF-8, zero-terminated within dest_size.
// On a UTF-8 code page the text passes unchanged; on a double-byte code page every byte
// of 0x80 and above leads a two-byte character, and a character that does not convert
// (or a lead byte without its trail) ends the name.
void UserNameToUtf8(const char* source, int32_t length, char* dest, int32_t dest_size);
