// A hostile device: arbitrary bytes on the control connection during and after a login,
// then on the media connections of the streams it opened. The connections are real ones to
// a listener of this process on 127.0.0.1 that never says anything itself: opening a
// stream needs a connected control connection and connects a media connection, and only an
// open stream has its delivery callback. The listener resets each connection at the end,
// so no port lingers in TIME_WAIT however many inputs run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The device's side of the connections: takes them and never answers.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }
  // Takes what connected since the last call.
  void Accept() {
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(fd);
  }
  // Resets every connection taken (a close with nothing lingering), before the client
  // closes its end: neither side is left in TIME_WAIT.
  void ResetAll() {
    Accept();
    for (int fd : accepted_) {
      linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
    }
    accepted_.clear();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

Listener& TheListener() {
  static Listener listener;
  return listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t seed = data[0];
  size_t split = (static_cast<size_t>(data[1]) << 4) % size;
  data += 2;
  size -= 2;
  if (split > size) split = size;

  Listener& listener = TheListener();
  auto* control = new CDeviceConnection;
  if (control->Connect("127.0.0.1", listener.port(), 1) != 1) std::abort();
  auto* device = new CDevice(control, "127.0.0.1", listener.port(), "admin", "pelvo");
  device->SetBindWait(0);  // this device never answers a binding

  // During the login: whatever arrives on the control connection.
  FeedBlocks(control, data, split, seed);
  uint8_t reply[kReplyStoreSize] = {};
  int32_t length = control->Reply(reply, sizeof reply);
  if (length > 0 && reply[8] == 0) {
    device->StoreRecord(BuildDeviceInfoRecord(reply, length));
  } else {
    // A login that did not complete ends here, as in the client.
    listener.ResetAll();
    device->Close();
    device->Release();
    return 0;
  }
  char family[kFamilyTextSize];
  device->GetProperty(kPropertyFamilyText, family);
  if (std::memchr(family, 0, sizeof family) == nullptr) std::abort();

  // After the login: streams on a few channels (some refused: beyond the device's count or
  // the media slots), then more bytes on the control connection and on a media one.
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
  listener.Accept();
  // Media for any channel arrives on the first open channel's connection: the packets'
  // channel bytes decide where it goes, open or not.
  CDeviceConnection* media = nullptr;
  for (int32_t channel = 0; channel < kMediaSlots && !media; ++channel) media = device->Media(channel);
  if (media) FeedBlocks(media, data + split, size - split, seed);
  FeedBlocks(control, data + split, size - split, static_cast<uint8_t>(seed + 1));
  device->itf->SetProperty(device, kPropertyMediaKeepAlive, nullptr);
  listener.ResetAll();
  device->Close();
  device->Release();
  return 0;
}
