// The commands of tarvo-cli.
#pragma once

#include <string>

#include "cli/Options.h"

namespace cli {

int RunInfo(const Options& options, const std::string& password);
int RunWatch(const Options& options, const std::string& password);
// watch --channels
int RunWatchChannels(const Options& options, const std::string& password);
int RunPtz(const Options& options, const std::string& password);
int RunPlay(const Options& options);

// Ctrl-C and SIGTERM end watch and play cleanly.
void InstallStopSignals();

}  // namespace cli
