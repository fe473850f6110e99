// Names of the snapshot and recording files: device, channel and time, from safe
// characters only, so that nothing typed into the address box can reach another folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace media {

// "tarvo-ADDRESS-PORT-chN-YYYYMMDD-HHMMSS.EXT" in local time; channel counts from 1.
// Characters of the address other than letters, digits, '.' and '-' become '_'.
std::string FileName(const std::string& address, int32_t port, int32_t channel, std::time_t when,
                     const std::string& extension);

}  // namespace media
