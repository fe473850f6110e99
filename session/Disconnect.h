// Turns the device client's disconnect notice, which arrives on its poll thread with the
// device list locked, into a message for the host's own thread.
#pragma once

#include <cstdint>

namespace core {

// Implemented by an object that lives for the whole program. PostDeviceDisconnected runs
// on the poll thread: it may only queue or post, never wait for another thread, and drops
// the notice when nothing is there to handle it.
class IDeviceDisconnectHost {
 public:
  virtual void PostDeviceDisconnected() = 0;

 protected:
  ~IDeviceDisconnectHost() = default;
};

// The disconnect callback for DeviceSession::Init; context is an IDeviceDisconnectHost*.
void OnDeviceDisconnected(uintptr_t context, int32_t reserved, int32_t minus_one);

inline uintptr_t DisconnectContext(IDeviceDisconnectHost* host) {
  return reinterpret_cast<uintptr_t>(host);
}

}  // namespace core
