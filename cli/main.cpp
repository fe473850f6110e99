// tarvo-cli: log in, watch a channel, steer a camera or play a stream file, headless.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Password.h"
#include "cli/Commands.h"

#ifndef TARVO_VERSION
#define TARVO_VERSION "0"
#endif

// Parses the arguments, runs the chosen command and returns its result as the exit code. Help,
// version and play finish in the first switch, before a password is obtained; the other commands
// get one and run with it.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::Options options;
  std::string error;
  if (!cli::ParseOptions(args, &options, &error)) {
    std::fprintf(stderr, "tarvo-cli: %s\n", error.c_str());
    return cli::kExitUsage;
  }
  switch (options.command) {
    case cli::Command::Help:
      std::fputs(cli::HelpText(), stdout);
      return cli::kExitOk;
    case cli::Command::Version:
      std::printf("tarvo-cli %s\n", TARVO_VERSION);
      return cli::kExitOk;
    case cli::Command::Play:
      cli::InstallStopSignals();
      return cli::RunPlay(options);
    default:
      break;
  }

  std::string password;
  if (!cli::ObtainPassword(options.password_file, &password, &error)) {
    std::fprintf(stderr, "tarvo-cli: %s\n", error.c_str());
    return cli::kExitUsage;
  }
  cli::InstallStopSignals();
  // Commands store their result here instead of returning, so each of them reaches the wipe below.
  int code = cli::kExitUsage;
  switch (options.command) {
    case cli::Command::Info: code = cli::RunInfo(options, password); break;
    case cli::Command::Watch:
      // RunWatchChannels uses its first channel without checking, so an empty list must go to
      // RunWatch.
      code = options.channels.empty() ? cli::RunWatch(options, password)
                                      : cli::RunWatchChannels(options, password);
      break;
    case cli::Command::Ptz: code = cli::RunPtz(options, password); break;
    default: break;
  }
  cli::WipePassword(&password);
  return code;
}
