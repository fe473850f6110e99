// The commands of tarvo-cli.
#pragma once

#include <cstdint>
#include <string>

#include "cli/Options.h"

namespace core {
class DeviceSession;
}

namespace session {
struct CameraAddress;
}

namespace cli {

int RunInfo(const Options& options, const std::string& password);
int RunWatch(const Options& options, const std::string& password);
// watch --channels
int RunWatchChannels(const Options& options, const std::string& password);
int RunPtz(const Options& options, const std::string& password);
int RunPlay(const Options& options);
// A camera by URL.
int RunInfoCamera(const Options& options, const session::CameraAddress& address,
                  const std::string& password);
int RunWatchCamera(const Options& options, const session::CameraAddress& address,
                   const std::string& password);

// Logs session in on a thread of its own, so that Ctrl-C ends the wait for it at once: 0,
// the login's result (its message told unless quiet), or kLoginInterrupted.
constexpr int32_t kLoginInterrupted = -1000;
int32_t LoginUntilStopped(core::DeviceSession* session, const Options& options,
                          const std::string& password, bool quiet = false);

// Ctrl-C and SIGTERM end watch and play cleanly.
void InstallStopSignals();

}  // namespace cli
