#include "session/LoginRetry.h"

namespace core {

std::string AlteredUserName(std::string_view user) {
  std::string altered(user);
  const size_t moved = altered.size() > 8 ? 1 : altered.size();
  for (size_t i = 0; i < moved; ++i)
    altered[i] = static_cast<char>(static_cast<unsigned char>(altered[i]) + 3u);
  return altered;
}

}  // namespace core

namespace core {

int ReconnectBackoff::Next() {
  const int now = next_;
  next_ = now >= kLongestSeconds / 2 ? kLongestSeconds : now * 2;
  return now;
}

}  // namespace core
