// Test fixture: a private PulseAudio daemon with a null sink, ALSA's "default" routed to it
// for this test process only, and recordings of the sink's monitor.
//
//   sound_test::SoundServer server;
//   ASSERT_TRUE(server.Running()) << server.Error();
//   ASSERT_TRUE(server.StartRecording());
//   ... play through ALSA "default" ...
//   std::vector<int16_t> heard = server.Recorded();   // 8000 Hz mono
//
// Everything lives in its own temporary folder (runtime folder, home, socket, ALSA
// configuration, log); the machine's sound configuration is neither read nor changed.
// The daemon and the recorder end with the fixture, or with the test process if it dies.
// Create it before any thread of the test opens a sound device: it sets ALSA_CONFIG_PATH.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sound_test {

class SoundServer {
 public:
  static constexpr int kRecordRate = 8000;

  SoundServer();  // starts the daemon
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool Running() const;
  const std::string& Error() const { return error_; }
  const std::string& Dir() const { return dir_; }

  // Starts the daemon (again) and waits, bounded, until it takes connections.
  bool Start();
  // Ends the daemon with the signal (SIGKILL: a crash), and the recording with it.
  void Kill(int sig);

  // Records the monitor from now on into a fresh recording; the previous one is dropped.
  bool StartRecording();
  void StopRecording();
  // What the current recording holds so far, as signed 16-bit samples at kRecordRate.
  std::vector<int16_t> Recorded() const;

 private:
  pid_t Spawn(const std::vector<std::string>& args, const std::string& out_path);
  static void End(pid_t* pid, int sig);
  // pactl against this server; what it printed.
  std::string Pactl(const std::vector<std::string>& args);

  std::string dir_;
  std::string socket_;
  std::string error_;
  std::string old_alsa_config_;
  bool had_alsa_config_ = false;
  pid_t daemon_ = -1;
  pid_t recorder_ = -1;
  int recordings_ = 0;
  std::string recording_;
};

// What a recording holds over [from, to) samples.
struct ToneStats {
  double frequency = 0;     // Hz, from the zero crossings
  // Hz, from the crossings of the 10 ms windows that carry sound: a short dropout does not
  // lower it, a wrong rate does.
  double sounding_frequency = 0;
  double rms = 0;           // of the whole span
  double longest_gap_ms = 0;  // longest run of 10 ms windows far below the span's level
};
ToneStats AnalyseTone(const std::vector<int16_t>& samples, size_t from, size_t to,
                      int rate = SoundServer::kRecordRate);

// First sample from which 50 ms in a row carry sound (RMS above `level`); npos if none.
size_t SoundStart(const std::vector<int16_t>& samples, size_t from, double level = 300,
                  int rate = SoundServer::kRecordRate);

}  // namespace sound_test
