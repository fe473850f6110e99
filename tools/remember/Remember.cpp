// tarvo-remember ADDRESS PORT USER: adds a login to the remembered ones and marks it last
// used, so the login dialog offers it at once (used by the demo). The password comes from
// TARVO_PASSWORD or the first line of standard input, never from the command line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/settings/LoginHistory.h"
#include "platform/CodePage.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tarvo-remember ADDRESS PORT USER (password in TARVO_PASSWORD or on stdin)\n");
    return 2;
  }
  const int32_t port = settings::ParseLeadingInt(argv[2]);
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
  history.Remember(platform::Utf8ToUtf16(argv[1]), port, platform::Utf8ToUtf16(argv[3]),
                   platform::Utf8ToUtf16(password));
  if (!history.Save()) {
    std::fprintf(stderr, "tarvo-remember: cannot write %s\n", history.Path().c_str());
    return 1;
  }
  return 0;
}
