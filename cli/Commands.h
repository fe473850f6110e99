// The commands of tarvo-cli.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "session/UrlCamera.h"

namespace cli {

int RunInfo(const Options& options, const std::string& password);
// A recorder's channel, or with an address a camera by URL.
int RunWatch(const Options& options, const std::string& password,
             const session::CameraAddress* camera = nullptr);
// A camera of a watch list, with the account it logs in with.
struct ListedCamera {
  session::CameraAddress address;  // no password inside
  std::string user, password;
};
// watch --channels, and cameras by URL in the list: each channel and camera at once, each
// camera on a link of its own. `password` is the recorder's (none without --host).
int RunWatchChannels(const Options& options, const std::string& password,
                     const std::vector<ListedCamera>& cameras = {});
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
