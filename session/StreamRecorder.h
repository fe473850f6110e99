// Writes a channel's bytes as they arrive, the form `tarvo-cli play` reads back. The one
// recorder of both programs, plugged into a live channel's recording tap.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "session/RecordingTap.h"

namespace core {

class StreamRecorder : public session::RecordingTap {
 public:
  ~StreamRecorder() override { Close(); }
  // A new file only (an existing one is never overwritten, a symbolic link never
  // followed), readable by the user alone. False with errno set.
  bool Open(const std::string& path);
  bool IsOpen() const;
  // False when a write failed. Detach the tap first, or writes after it are dropped.
  bool Close();
  // The tap, on the network thread.
  void OnStreamBytes(const uint8_t* bytes, uint32_t count) override;
  // The same as a LiveView stream tap; context is the recorder.
  static void Tap(const uint8_t* bytes, uint32_t length, uintptr_t context) {
    reinterpret_cast<StreamRecorder*>(context)->OnStreamBytes(bytes, length);
  }

 private:
  mutable std::mutex mutex_;  // guards file_
  std::FILE* file_ = nullptr;
  std::atomic<bool> ok_{true};
};

}  // namespace core
