// Keeps the screen on while the main window lives: the desktop's screen-saver inhibit
// over the session bus. Without a session bus nothing happens.
#pragma once

#include <cstdint>

class ScreenAwake {
 public:
  ScreenAwake();
  ~ScreenAwake();
  ScreenAwake(const ScreenAwake&) = delete;
  ScreenAwake& operator=(const ScreenAwake&) = delete;

  bool Granted() const { return cookie_ != 0; }
  // Tells the desktop the user is active, so an idle timer does not blank the screen.
  static void ResetIdle();

 private:
  uint32_t cookie_ = 0;
};
