// What the live-stream manager needs of the device manager that owns it, so that it
// does not depend on the whole of it.
#pragma once

#include <cstdint>

class CDevice;

class IDeviceRegistry {
 public:
  // 0 found (and, with take_reference, referenced); -1 not in the list or not live.
  virtual int32_t FindDevice(CDevice* device, bool take_reference) = 0;
  // Records the calling thread's last error; 0, or -1 when it could not be kept.
  virtual int32_t SetLastError(uint32_t code) = 0;

 protected:
  ~IDeviceRegistry() = default;
};
