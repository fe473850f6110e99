// Writes a channel's bytes as they arrive, the form `tarvo-cli play` reads back.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace core {

class StreamRecorder {
 public:
  ~StreamRecorder() { Close(); }
  // A new file only (an existing one is never overwritten), readable by the user alone.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // Detach the tap first: Close must not meet a write in progress. False when a write failed.
  bool Close();
  // A LiveView stream tap; context is the recorder. Runs on the device client's poll thread.
  static void Tap(const uint8_t* bytes, uint32_t length, uintptr_t context);

 private:
  std::FILE* file_ = nullptr;
  std::atomic<bool> ok_{true};
};

}  // namespace core
