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

namespace {

void WarnPasswordInUrl() {
  std::fputs("tarvo-cli: warning: a password inside the URL can be read by other users in the "
             "process list; TARVO_PASSWORD, --password-file or the prompt keep it to you\n",
             stderr);
}

// watch with cameras in the list. Beside a recorder, the password is the recorder's and a
// camera logs in with what its URL holds; cameras alone share --user and the password
// when their URLs hold none.
int WatchList(cli::Options& options) {
  std::string error, password;
  const bool recorder = !options.host.empty();
  // With a recorder the password is always obtained, so shared starts true; cameras alone set it
  // only when one of them has to use it.
  bool warned = false, shared = recorder;
  std::vector<cli::ListedCamera> cameras;
  for (const std::string& url : options.urls) {
    cli::ListedCamera c;
    session::ParseCameraUrl(url, &c.address, &error);
    if (c.address.password_in_url && !warned) {
      warned = true;
      WarnPasswordInUrl();
    }
    // Without --user, a password file or the variable, a camera whose URL holds no password leaves
    // shared alone, so ObtainPassword is not called on its account.
    if (!c.address.password_in_url && !recorder &&
        (!options.user.empty() || !options.password_file.empty() || std::getenv("TARVO_PASSWORD")))
      shared = true;
    cameras.push_back(std::move(c));
  }
  if (shared && !cli::ObtainPassword(options.password_file, &password, &error)) {
    std::fprintf(stderr, "tarvo-cli: %s\n", error.c_str());
    return cli::kExitUsage;
  }
  for (auto& c : cameras) {
    // Beside a recorder, a camera whose URL holds no password gets an empty one here, never the
    // recorder's.
    if (c.address.password_in_url || recorder) {
      c.user = c.address.user;
      c.password = c.address.password;
    } else {
      // For a camera using the shared password, --user outranks the user name in its URL.
      c.user = options.user.empty() ? c.address.user : options.user;
      c.password = password;
    }
    c.address.password.clear();
  }
  cli::InstallStopSignals();
  // Only a recorder's password goes in as the second argument; cameras alone already carry theirs
  // in their entries.
  const int code = cli::RunWatchChannels(options, recorder ? password : std::string(), cameras);
  cli::WipePassword(&password);
  for (auto& c : cameras) cli::WipePassword(&c.password);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::Options options;
  std::string error;
  if (!cli::ParseOptions(args, &options, &error)) {
    std::fprintf(stderr, "tarvo-cli: %s\n", error.c_str());
    return cli::kExitUsage;
  }
  // Help, Version and Play finish here, before any password is asked for or any argument is
  // rewritten.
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

  // What ps shows from here on; the copies in memory are ours.
  for (int i = 1; i < argc; ++i) {
    // The prefix is 10 characters long, so argv[i] + 10 is the URL itself; an argument that is no
    // camera URL stays as typed.
    const bool sub = std::strncmp(argv[i], "--sub-url=", 10) == 0;
    if (!session::IsCameraUrl(sub ? argv[i] + 10 : argv[i])) continue;
    const std::string shown = sub ? "--sub-url=" + session::RedactedUrl(argv[i] + 10) : session::RedactedUrl(argv[i]);
    const size_t n = std::strlen(argv[i]);
    std::memset(argv[i], 0, n);
    // The text is replaced inside its old storage, so at most n bytes are written. With n at 30
    // and a shown text of 26, the last 4 bytes stay zero; a longer text is cut at 30.
    std::memcpy(argv[i], shown.data(), std::min(n, shown.size()));
  }
  if (!options.urls.empty()) return WatchList(options);

  if (!options.url.empty()) {
    session::CameraAddress address;
    session::ParseCameraUrl(options.url, &address, &error);
    std::string password;
    session::CameraAddress sub_address;
    // sub_address serves only this warning; the sub URL is parsed only when one was given.
    const bool sub_password =
        !options.sub_url.empty() && session::ParseCameraUrl(options.sub_url, &sub_address, &error) &&
        sub_address.password_in_url;
    // When the main URL holds a password too, WarnPasswordInUrl below gives the one warning
    // instead.
    if (sub_password && !address.password_in_url)
      std::fputs("tarvo-cli: warning: a password inside --sub-url can be read by other users in the "
                 "process list; TARVO_PASSWORD, --password-file or the prompt keep it to you\n",
                 stderr);
    // A password in the URL wins over the file, the variable and the prompt. Without one, a user,
    // a file or the variable leads to ObtainPassword; with none of these, the URL's user goes on
    // with an empty password.
    if (address.password_in_url) {
      WarnPasswordInUrl();
      // Unlike in WatchList, --user replaces the URL's user even when the password comes from the
      // URL.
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
    // From here the password travels only as its own argument, not inside the address.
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
  // A command without a case below ends with the usage code.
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
  // Wiped only after the command has returned, since it works with this string while running.
  cli::WipePassword(&password);
  return code;
}
