/*
 * Pure functions that turn a login code or one status tick into user text; DecideStatus returns a
 * decision and leaves applying it to its caller.
 */
#include "session/StatusText.h"

#include <cstdio>

namespace core {

const char* LoginResultMessage(int32_t code) {
  switch (code) {
    case 0: return "";
    case 1: return "Invalid password.";
    case 2: return "The user does not exist.";
    case 3: return "Login is overtime.";
    case 4: return "The user has logged in.";
    case 5: return "The user has been locked.";
    case 6: return "Invalid user name.";
    case 7: return "System is busy now.";
    case 9: return "Can't find the device.";
    // Also takes 8 and the -1 that LoginDevice returns when the client gave no code.
    default: return "Login failed!";
  }
}

std::string ReconnectingText(int seconds) {
  return "Reconnecting in " + std::to_string(seconds) + " s...";
}

std::string RateText(long kbps, int fps) {
  char text[64];
  std::snprintf(text, sizeof text, "%ldKbps--%dF/s", kbps, fps);
  return text;
}

StatusDecision DecideStatus(ViewMode mode, int32_t rate_kbps, int32_t status, int32_t fps,
                            const std::string& refusal) {
  StatusDecision d;
  // Without a reason there is nothing to tell, so the tick counts as normal: hidden in the list
  // and full picture, elsewhere rate or buffering.
  if (status == 2 && refusal.empty()) status = 0;
  // The list and the full picture hide the status line; only a refused picture is news there.
  if ((mode == ViewMode::ChannelList || mode == ViewMode::FullScreen) && status != 1 &&
      status != 2)
    return d;
  if (status == 0) {
    d.show = true;
    // 512 and 25 give "512Kbps--25F/s"; 512 and 0 give the buffering text.
    d.text = (rate_kbps < 1 || fps < 1) ? std::string(kTextBuffering) : RateText(rate_kbps, fps);
  } else if (status == 1) {
    d.show = true;
    d.text = kTextAboveCif;
    d.leave_full_screen = mode == ViewMode::FullScreen;
  } else if (status == 2) {
    d.show = true;
    d.text = refusal;
    d.leave_full_screen = mode == ViewMode::FullScreen;
  }
  return d;
}

}  // namespace core
