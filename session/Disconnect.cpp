#include "session/Disconnect.h"

namespace core {

void OnDeviceDisconnected(uintptr_t context, int32_t, int32_t) {
  if (auto* host = reinterpret_cast<IDeviceDisconnectHost*>(context)) host->PostDeviceDisconnected();
}

}  // namespace core
