// tarvo-devsim: a networked video recorder on 127.0.0.1 for tests and demos.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/devsim/Content.h"
#include "tools/devsim/Log.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/Server.h"

namespace {

// Write end of the stop pipe. It stays at -1 until main has made the pipe, and OnSignal then does
// nothing.
int g_stop_write = -1;

// Only write() is called here because it is async-signal-safe. The pipe is non-blocking, so a full
// pipe drops the byte instead of hanging the handler.
void OnSignal(int) {
  const char byte = 1;
  if (g_stop_write >= 0) (void)!::write(g_stop_write, &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  devsim::Config config;
  std::string error;
  if (!devsim::ParseOptions(args, &config, &error)) {
    std::printf("tarvo-devsim: %s (try --help)\n", error.c_str());
    return 2;
  }
  if (config.help) {
    std::fputs(devsim::HelpText(), stdout);
    return 0;
  }
  av_log_set_level(AV_LOG_ERROR);

  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::printf("tarvo-devsim: cannot create a pipe\n");
    return 1;
  }
  // Set before the handlers are installed, so the first signal already finds the pipe.
  g_stop_write = stop_pipe[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  devsim::Logger log;
  if (!config.log_path.empty() && !log.Open(config.log_path, &error)) {
    std::printf("tarvo-devsim: %s\n", error.c_str());
    return 1;
  }
  devsim::ContentLibrary content;
  // Content is prepared before the port opens, so a failure here exits before a client can
  // connect.
  if (!content.Prepare(config, &error)) {
    std::printf("tarvo-devsim: %s\n", error.c_str());
    return 1;
  }
  devsim::Server server(config, content, log);
  if (!server.Listen(&error)) {
    std::printf("tarvo-devsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on %s:%u\n", config.listen_address.c_str(), unsigned(server.port()));
  if (config.raw)
    std::printf("raw video on %s:%u\n", config.listen_address.c_str(), unsigned(server.raw_port()));
  // Without the flush, a stdout that is redirected to a pipe or file would hold these lines back
  // while Run is working.
  std::fflush(stdout);
  log.Write("ev", 0,
            devsim::JsonLine()
                .Str("ev", "listening")
                .Int("port", server.port())
                .Int("channels", config.channels)
                .Int("loops", content.encoded())
                .Int("raw_port", server.raw_port()));
  server.Run(stop_pipe[0]);
  std::printf("stopped\n");
  return 0;
}
