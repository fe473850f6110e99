// The user name a login tries a second time when the device says the user does not exist.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Up to 8 bytes: every byte moved on by 3; longer: only the first byte. Bytes wrap at 256.
// The result is always a whole, terminated string, also for 64-byte names.
std::string AlteredUserName(std::string_view user);

}  // namespace core

namespace core {

// The pause before the next attempt to log in again after a lost login: 1 s, doubling up
// to 30 s, and 1 s again once a login succeeded. tarvo-cli watch and the window program
// both keep trying with it.
class ReconnectBackoff {
 public:
  static constexpr int kFirstSeconds = 1;
  static constexpr int kLongestSeconds = 30;

  // The pause to wait now; the next one is twice as long.
  int Next();
  void Reset() { next_ = kFirstSeconds; }

 private:
  int next_ = kFirstSeconds;
};

}  // namespace core
