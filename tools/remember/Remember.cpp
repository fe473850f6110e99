// tarvo-remember ADDRESS PORT USER, or tarvo-remember URL USER for a camera by URL: adds a
// login to the remembered ones and marks it last used, so the login dialog offers it at
// once (used by the demo). The password comes from TARVO_PASSWORD or the first line of
// standard input, never from the command line (nor from inside the URL).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/settings/LoginHistory.h"
#include "platform/CodePage.h"
#include "session/UrlCamera.h"

int main(int argc, char** argv) {
  std::string address, user;
  int32_t port = 0;
  if (argc == 3 && session::IsCameraUrl(argv[1])) {
    session::CameraAddress camera;
    std::string why;
    if (!session::ParseCameraUrl(argv[1], &camera, &why) || camera.password_in_url) {
      std::fprintf(stderr, "tarvo-remember: %s\n", camera.password_in_url ? "no password inside the URL" : why.c_str());
      return 2;
    }
    address = camera.Shown();
    port = camera.Port();
    user = argv[2];
  } else if (argc == 4) {
    address = argv[1];
    port = settings::ParseLeadingInt(argv[2]);
    user = argv[3];
  } else {
    std::fprintf(stderr,
                 "usage: tarvo-remember ADDRESS PORT USER | URL USER (password in TARVO_PASSWORD or on stdin)\n");
    return 2;
  }
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "tarvo-remember: bad port\n");
    return 2;
  }
  std::string password;
  if (const char* env = std::getenv("TARVO_PASSWORD")) password = env;
  else std::getline(std::cin, password);
  settings::LoginHistory history;
  if (history.Path().empty()) {
    std::fprintf(stderr, "tarvo-remember: no configuration directory\n");
    return 1;
  }
  history.Load();
  history.TakeLastUsed();
  history.Remember(platform::Utf8ToUtf16(address), port, platform::Utf8ToUtf16(user),
                   platform::Utf8ToUtf16(password));
  if (!history.Save()) {
    std::fprintf(stderr, "tarvo-remember: cannot write %s\n", history.Path().c_str());
    return 1;
  }
  return 0;
}
