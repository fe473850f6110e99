// A hostile device: arbitrary bytes on the control connection during and after a login,
// then on a media connection with streams open. Nothing touches the network: the device
// has no address, so its media connections never connect.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netclient/Device.h"

namespace {

int32_t Deliver(CRealPlayChannel*, const uint8_t* bytes, int32_t count, int32_t, uintptr_t user) {
  if (count <= 0 || count > kMaxBodyLength) std::abort();
  *reinterpret_cast<uint64_t*>(user) += bytes[0] + bytes[count - 1];
  return 1;
}

// Feeds data in blocks whose sizes come from the input itself, each block in its own heap
// buffer so that ASan sees any read past it.
void FeedBlocks(CDeviceConnection* c, const uint8_t* data, size_t size, uint8_t seed) {
  size_t at = 0;
  while (at < size) {
    size_t n = 1 + (seed * 131u + at) % 700;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> block(data + at, data + at + n);
    c->OnReceive(0, -1, block.data(), static_cast<int32_t>(n));
    at += n;
    seed = static_cast<uint8_t>(seed * 17 + 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t seed = data[0];
  size_t split = (static_cast<size_t>(data[1]) << 4) % size;
  data += 2;
  size -= 2;
  if (split > size) split = size;

  auto* control = new CDeviceConnection;
  auto* device = new CDevice(control, "", 0, "admin", "pelvo");

  // During the login: whatever arrives on the control connection.
  FeedBlocks(control, data, split, seed);
  uint8_t reply[kReplyStoreSize] = {};
  int32_t length = control->Reply(reply, sizeof reply);
  if (length > 0 && reply[8] == 0) {
    device->StoreRecord(BuildDeviceInfoRecord(reply, length));
  } else {
    // A login that did not complete ends here, as in the client.
    device->Close();
    device->Release();
    return 0;
  }
  char family[kFamilyTextSize];
  device->GetProperty(kPropertyFamilyText, family);
  if (std::memchr(family, 0, sizeof family) == nullptr) std::abort();

  // After the login: streams on a few channels, then more bytes on both connections.
  uint64_t sum = 0;
  OpenParams p;
  p.data_function = &Deliver;
  p.data_user = reinterpret_cast<uintptr_t>(&sum);
  p.form = 1;
  for (int32_t channel : {0, 1, 63, 64, device->ChannelCount() - 1}) {
    p.channel = channel;
    CChannel* c = device->itf->Open(device, kKindRealPlay, &p);
    (void)c;  // owned by the device's table
  }
  CDeviceConnection media;
  media.SetNotifications(nullptr, &CDevice::OnMedia, reinterpret_cast<uintptr_t>(device));
  FeedBlocks(&media, data + split, size - split, seed);
  FeedBlocks(control, data + split, size - split, static_cast<uint8_t>(seed + 1));
  device->itf->SetProperty(device, kPropertyMediaKeepAlive, nullptr);
  media.SetNotifications(nullptr, nullptr, 0);
  device->Close();
  device->Release();
  return 0;
}
