// The commands of tarvo-cli.
#pragma once

#include <cstdint>
#include <string>

#include "cli/Options.h"

namespace session {
struct CameraAddress;
}

namespace cli {

int RunInfo(const Options& options, const std::string& password);
// A recorder's channel, or with an address a camera by URL.
int RunWatch(const Options& options, const std::string& password,
             const session::CameraAddress* camera = nullptr);
// watch --channels
int RunWatchChannels(const Options& options, const std::string& password);
int RunPtz(const Options& options, const std::string& password);
int RunPlay(const Options& options);
// A camera by URL.
int RunInfoCamera(const Options& options, const session::CameraAddress& address,
                  const std::string& password);

// What a first login gives when Ctrl-C ended the wait for it.
constexpr int32_t kLoginInterrupted = -1000;

// Ctrl-C and SIGTERM end watch and play cleanly.
void InstallStopSignals();

}  // namespace cli
