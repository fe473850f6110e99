// tarvo-soak-client: watches the channels of one device in turn, for hours, the way the
// programs do (a device link and a live channel), the link logging in again whenever the
// device drops the login. Prints one progress line every ten seconds; scripts/soak samples
// it from outside.
//
//   tarvo-soak-client --port P [--channels N] [--switch S] [--seconds T] [--wav FILE]
// The password comes from TARVO_PASSWORD (default the simulator's).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/reliability/Client.h"

namespace {

std::atomic<bool> g_stop{false};
// Only sets the flag, since little else is allowed in a signal handler; the main loop sees it on
// its next pass.
void OnSignal(int) { g_stop = true; }

double Arg(int argc, char** argv, const char* name, double fallback) {
  // The bound leaves room for a value, so a name given as the last argument is ignored. The first
  // match wins, and atof turns text that is no number into 0, which for --port leads to the usage
  // message.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
  return fallback;
}

const char* TextArg(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = static_cast<int>(Arg(argc, argv, "--port", 0));
  const int channels = static_cast<int>(Arg(argc, argv, "--channels", 4));
  const double switch_s = Arg(argc, argv, "--switch", 30);
  const double total_s = Arg(argc, argv, "--seconds", 0);
  const char* wav = TextArg(argc, argv, "--wav");
  if (port <= 0 || port > 65535 || channels < 1) {
    std::fprintf(stderr, "usage: tarvo-soak-client --port P [--channels N] [--switch S] "
                         "[--seconds T] [--wav FILE]\n");
    return 2;
  }
  const char* env = std::getenv("TARVO_PASSWORD");
  const std::string password = env ? env : "pelvo";
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };

  reliability::Session session;
  reliability::CountingWindow window;
  long logins = 0, switches = 0;
  if (session.Login(static_cast<uint16_t>(port), "127.0.0.1", "admin", password) != 0) {
    std::printf("soak: the first login failed\n");
    return 3;
  }
  {
    session::LiveChannel view(*session.link());
    view.SetSound(wav != nullptr);
    if (wav) view.SetAudioDevice((std::string("wav:") + wav).c_str());
    session.link()->AddObserver([&](const session::LinkStatus& s) {
      if (s.state == session::LinkState::kOnline) ++logins;
    });
    ++logins;
    session.owner().on_tick = [&] {
      session.link()->Tick();
      view.Tick();
    };
    int channel = 0;
    view.Start(channel, &window);
    double next_switch = switch_s, next_report = 10;
    while (!g_stop && (total_s <= 0 || elapsed() < total_s)) {
      session.owner().Run(200);
      if (elapsed() >= next_switch) {
        next_switch += switch_s;
        channel = (channel + 1) % channels;
        view.Start(channel, &window);
        ++switches;
      }
      if (elapsed() >= next_report) {
        next_report += 10;
        std::printf("soak: t=%.0f channel=%d pictures=%zu logins=%ld failed_logins=%d "
                    "disconnects=%d switches=%ld\n",
                    elapsed(), channel + 1, window.Pictures(), logins, session.Refusals(),
                    session.Losses(), switches);
        std::fflush(stdout);
      }
    }
    session.owner().on_tick = nullptr;
  }
  std::printf("soak: done after %.0f s, pictures=%zu logins=%ld\n", elapsed(), window.Pictures(),
              logins);
  return 0;
}
