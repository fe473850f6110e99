// tarvo-cli: log in, watch a channel, steer a camera or play a stream file, headless.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Password.h"
#include "cli/Commands.h"
#include "session/UrlCamera.h"

#ifndef TARVO_VERSION
#define TARVO_VERSION "0"
#endif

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

  if (!options.url.empty()) {
    session::CameraAddress address;
    session::ParseCameraUrl(options.url, &address, &error);
    // What ps shows from here on; the copy in memory is ours.
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg != options.url && (options.sub_url.empty() ||
                                 (arg != options.sub_url && arg != "--sub-url=" + options.sub_url)))
        continue;
      const std::string shown = arg.rfind("--sub-url=", 0) == 0
                                    ? "--sub-url=" + session::RedactedUrl(options.sub_url)
                                    : session::RedactedUrl(arg);
      const size_t n = std::strlen(argv[i]);
      std::memset(argv[i], 0, n);
      std::memcpy(argv[i], shown.data(), std::min(n, shown.size()));
    }
    std::string password;
    session::CameraAddress sub_address;
    const bool sub_password =
        !options.sub_url.empty() && session::ParseCameraUrl(options.sub_url, &sub_address, &error) &&
        sub_address.password_in_url;
    if (sub_password && !address.password_in_url)
      std::fputs("tarvo-cli: warning: a password inside --sub-url can be read by other users in the "
                 "process list; TARVO_PASSWORD, --password-file or the prompt keep it to you\n",
                 stderr);
    if (address.password_in_url) {
      std::fputs("tarvo-cli: warning: a password inside the URL can be read by other users in the "
                 "process list; TARVO_PASSWORD, --password-file or the prompt keep it to you\n",
                 stderr);
      if (options.user.empty()) options.user = address.user;
      password = address.password;
    } else if (!options.user.empty() || !options.password_file.empty() || std::getenv("TARVO_PASSWORD")) {
      if (options.user.empty()) options.user = address.user;
      if (!cli::ObtainPassword(options.password_file, &password, &error)) {
        std::fprintf(stderr, "tarvo-cli: %s\n", error.c_str());
        return cli::kExitUsage;
      }
    } else {
      options.user = address.user;
    }
    address.password.clear();
    cli::InstallStopSignals();
    const int code = options.command == cli::Command::Info
                         ? cli::RunInfoCamera(options, address, password)
                         : cli::RunWatch(options, password, &address);
    cli::WipePassword(&password);
    return code;
  }

  std::string password;
  if (!cli::ObtainPassword(options.password_file, &password, &error)) {
    std::fprintf(stderr, "tarvo-cli: %s\n", error.c_str());
    return cli::kExitUsage;
  }
  cli::InstallStopSignals();
  int code = cli::kExitUsage;
  switch (options.command) {
    case cli::Command::Info: code = cli::RunInfo(options, password); break;
    case cli::Command::Watch:
      code = options.channels.empty() ? cli::RunWatch(options, password)
                                      : cli::RunWatchChannels(options, password);
      break;
    case cli::Command::Ptz: code = cli::RunPtz(options, password); break;
    default: break;
  }
  cli::WipePassword(&password);
  return code;
}
