#include "app/liveview/MediaNames.h"

#include <cstdio>

namespace media {

std::string FileName(const std::string& address, int32_t port, int32_t channel, std::time_t when,
                     const std::string& extension) {
  std::string safe;
  for (char c : address.substr(0, 64)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    safe += ok ? c : '_';
  }
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string ext;
  for (char c : extension)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ext += c;
  return "tarvo-" + safe + "-" + std::to_string(port) + "-ch" + std::to_string(channel) + "-" + stamp +
         "." + ext;
}

}  // namespace media
