// The user name a login tries a second time when the device says the user does not exist.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Up to 8 bytes: every byte moved on by 3; longer: only the first byte. Bytes wrap at 256.
// The result is always a whole, terminated string, also for 64-byte names.
std::string AlteredUserName(std::string_view user);

}  // namespace core
