// Client bytes as the simulator receives them: cut into packets at arbitrary points, each
// packet read by every request parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/devsim/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the receive block size, so splits land everywhere.
  const size_t block = size_t(data[0] % 64) + 1;
  devsim::PacketReader reader;
  devsim::Packet packet;
  for (size_t pos = 1; pos < size; pos += block) {
    reader.Feed(data + pos, size - pos < block ? size - pos : block);
    while (reader.Next(&packet)) {
      std::string error;
      devsim::LoginRequest login;
      devsim::ChannelRequest channels;
      devsim::BindRequest bind;
      devsim::ParseLoginRequest(packet, &login, &error);
      devsim::ParseChannelRequest(packet, &channels, &error);
      devsim::ParseBindRequest(packet, &bind, &error);
      devsim::ParsePtzRequest(packet);
    }
    if (reader.failed()) break;
  }
  return 0;
}
