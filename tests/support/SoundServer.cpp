/*
 * Runs a private PulseAudio daemon with a null sink in a temporary folder, records what is played
 * into it and measures the samples. The constructor writes the configuration, points
 * ALSA_CONFIG_PATH at it and starts the daemon, so programs under test must be started while the
 * object lives. StartRecording needs a running daemon and also resumes the sink, which is loaded
 * suspended. Recorded turns the recorder's raw output into samples for AnalyseTone and SoundStart,
 * which look at them in windows of 10 ms.
 */
#include "tests/support/SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace sound_test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(10);

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

bool Accepts(const std::string& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

SoundServer::SoundServer() {
  std::string templ = (std::filesystem::temp_directory_path() / "tarvo-sound-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = templ;
  socket_ = dir_ + "/native";
  ::mkdir((dir_ + "/rt").c_str(), 0700);
  // The sink first: once the socket answers, the sink is there.
  const bool written =
      WriteFile(dir_ + "/default.pa",
                "load-module module-null-sink sink_name=test_null rate=48000 channels=2\n"
                "set-default-sink test_null\n"
                // Held until a recorder is there: a sink that starts with nobody asking
                // for a short latency plays its first 2 s in one piece, which the monitor
                // hands out only at its end.
                "suspend-sink test_null 1\n"
                "load-module module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1\n") &&
      // Only this file: ALSA's "default" is the server, whatever the machine says.
      WriteFile(dir_ + "/asound.conf",
                "pcm.default { type pulse server \"unix:" + socket_ + "\" }\n"
                "ctl.default { type pulse server \"unix:" + socket_ + "\" }\n");
  if (!written) {
    error_ = "cannot write the configuration in " + dir_;
    return;
  }
  if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
    had_alsa_config_ = true;
    old_alsa_config_ = old;
  }
  ::setenv("ALSA_CONFIG_PATH", (dir_ + "/asound.conf").c_str(), 1);
  Start();
}

SoundServer::~SoundServer() {
  StopRecording();
  End(&daemon_, SIGTERM);
  if (had_alsa_config_) ::setenv("ALSA_CONFIG_PATH", old_alsa_config_.c_str(), 1);
  else ::unsetenv("ALSA_CONFIG_PATH");
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// Returns the child's pid, or -1 when fork fails; a program that cannot be executed shows only
// later, as exit status 127. The argument arrays are built before the fork because the child of a
// threaded process must not allocate. args[0] must be a full path, as execve does not search PATH.
pid_t SoundServer::Spawn(const std::vector<std::string>& args, const std::string& out_path) {
  // Its own home and runtime folder, nothing of the caller's session.
  std::vector<std::string> env = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/rt",
                                  "PATH=/usr/bin:/bin", "LANG=C"};
  std::vector<char*> argv, envp;
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Async-signal-safe calls only. A test that dies takes the child with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl took effect, no signal would ever come; the changed parent
    // pid shows it. The signal is tied to the thread that forked, so that thread must outlive the
    // child.
    if (::getppid() != parent) ::_exit(126);
    int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void SoundServer::End(pid_t* pid, int sig) {
  // Returning here matters: kill with -1 would signal every process the user may signal. The pid
  // is set to -1 at the end, so a second call does nothing.
  if (*pid <= 0) return;
  ::kill(*pid, sig);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(*pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *pid = -1;
}

// An ended daemon is reaped by this very call; later calls get -1 from waitpid and also say false.
bool SoundServer::Running() const {
  if (daemon_ <= 0) return false;
  int status = 0;
  return ::waitpid(daemon_, &status, WNOHANG) == 0;
}

bool SoundServer::Start() {
  if (dir_.empty()) return false;
  if (Running()) return true;
  // Scheduled as a desktop's sound server is, where the privilege is there: at ordinary
  // priority a busy machine starves it, and it plays gaps of its own.
  daemon_ = Spawn({"/usr/bin/pulseaudio", "-n", "-F", dir_ + "/default.pa", "--daemonize=no",
                   "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=yes",
                   "--high-priority=yes", "--log-target=file:" + dir_ + "/pa.log"},
                  dir_ + "/pa.out");
  if (daemon_ <= 0) {
    error_ = "cannot start pulseaudio";
    return false;
  }
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    if (Accepts(socket_)) return true;
    if (!Running()) {
      // Running has just reaped it, and the system may give the number to another process, so End
      // must not signal it.
      daemon_ = -1;
      std::ifstream log(dir_ + "/pa.log");
      error_ = "pulseaudio ended during start-up (is it installed?): " +
               std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error_ = "pulseaudio did not take connections within 10 s";
  End(&daemon_, SIGKILL);
  return false;
}

void SoundServer::Kill(int sig) {
  End(&daemon_, sig);
  StopRecording();
}

bool SoundServer::StartRecording() {
  StopRecording();
  if (!Running()) return false;
  recording_ = dir_ + "/heard-" + std::to_string(++recordings_) + ".raw";
  // Raw samples on standard output, in small pieces so the file follows the sink closely.
  const std::string rate = std::to_string(kRecordRate);
  recorder_ = Spawn({"/usr/bin/parec", "--server=unix:" + socket_, "--device=test_null.monitor",
                     "--rate=" + rate, "--channels=1", "--format=s16le", "--latency-msec=20"},
                    recording_);
  if (recorder_ <= 0) return false;
  // Once the recorder is connected, the sink runs in small pieces.
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    // The list is empty until the recorder's stream is attached. pactl prints nothing when the
    // sink resumes, and Spawn sends its errors to the same file, so empty text is taken as
    // success.
    if (!Pactl({"list", "short", "source-outputs"}).empty())
      return Pactl({"suspend-sink", "test_null", "0"}).empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error_ = "the recorder did not connect";
  return false;
}

// Waits for the command without a time limit and returns what it printed, errors included; the
// exit status is not looked at. The calls share one output file, so they must not overlap.
std::string SoundServer::Pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/pactl", "--server=unix:" + socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out_path = dir_ + "/pactl.out";
  pid_t pid = Spawn(argv, out_path);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return "?";
  std::ifstream in(out_path);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return out;
}

void SoundServer::StopRecording() { End(&recorder_, SIGTERM); }

std::vector<int16_t> SoundServer::Recorded() const {
  std::vector<int16_t> out;
  if (recording_.empty()) return out;
  std::ifstream in(recording_, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out.resize(bytes.size() / 2);
  // Little-endian pairs: 0x34 0x12 becomes 0x1234. Without the unsigned cast a low byte of 0xFF
  // would be extended to -1 and overwrite the high byte. An odd last byte, as when the recorder is
  // still writing, is dropped.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return out;
}

// Measures samples from up to but not including to, which is cut to the end of the data; fewer
// than two leave the defaults. A cycle crosses zero twice, so 880 crossings in one second give 440
// Hz.
ToneStats AnalyseTone(const std::vector<int16_t>& samples, size_t from, size_t to, int rate) {
  ToneStats st;
  to = std::min(to, samples.size());
  if (from + 2 > to) return st;
  double sum = 0;
  int crossings = 0;
  for (size_t i = from; i < to; ++i) {
    sum += double(samples[i]) * samples[i];
    if (i > from && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  const double seconds = double(to - from) / rate;
  st.rms = std::sqrt(sum / double(to - from));
  st.frequency = crossings / 2.0 / seconds;
  // 10 ms, or 480 samples at 48000 Hz. rate must be at least 100, or the window is 0 and the loop
  // below never advances.
  const size_t window = size_t(rate) / 100;
  double run = 0;
  int sounding_crossings = 0;
  size_t sounding = 0;
  for (size_t at = from; at + window <= to; at += window) {
    double w = 0;
    for (size_t i = at; i < at + window; ++i) w += double(samples[i]) * samples[i];
    if (std::sqrt(w / double(window)) < st.rms / 4) {
      run += 10;
      st.longest_gap_ms = std::max(st.longest_gap_ms, run);
    } else {
      run = 0;
      for (size_t i = at + 1; i < at + window; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++sounding_crossings;
      // The crossing on the window's edge belongs to it too.
      if (at > from && (samples[at - 1] < 0) != (samples[at] < 0)) ++sounding_crossings;
      sounding += window;
    }
  }
  // Only sounding windows count, so gaps do not lower it: a 440 Hz tone silent for half of one
  // second has frequency 220 but sounding_frequency 440.
  if (sounding > 0) st.sounding_frequency = sounding_crossings / 2.0 / (double(sounding) / rate);
  return st;
}

// Finds the first of five windows in a row above level, so a shorter click is passed over. With
// 480-sample windows, a fifth loud window at 2880 returns 2880 - 1920 = 960. Returns npos when
// there is no such run.
size_t SoundStart(const std::vector<int16_t>& samples, size_t from, double level, int rate) {
  const size_t window = size_t(rate) / 100;
  int loud = 0;
  for (size_t at = from; at + window <= samples.size(); at += window) {
    double w = 0;
    for (size_t i = at; i < at + window; ++i) w += double(samples[i]) * samples[i];
    loud = std::sqrt(w / double(window)) > level ? loud + 1 : 0;
    if (loud == 5) return at - 4 * window;
  }
  return std::string::npos;
}

}  // namespace sound_test
