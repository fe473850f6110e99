// What the commands share for a device: the device client held from start to end, the
// main loop as the owner's thread of links and channels (their posted jobs run there),
// and the first login.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cli/Options.h"
#include "session/CameraLink.h"
#include "session/DeviceLink.h"
#include "session/RecorderLink.h"
#include "session/UrlCamera.h"

namespace cli {

// Held from start to end, so every path out logs out and cleans up.
using session::DeviceClient;

// Jobs posted from other threads, run by the main loop between its waits. A job posted
// after the loop has ended (a login that returns late) is kept and never run.
class PostedJobs {
 public:
  session::Host MakeHost();
  // Runs what has been posted so far (and what those jobs post).
  void Run();

 private:
  struct Queue {
    std::mutex mutex;  // guards jobs
    std::deque<session::Job> jobs;
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

// The first login of a command: the link logs in off this thread, so Ctrl-C is heard at
// once. 0 once online; the login's result (its message told) when the device refused or
// could not be reached; kLoginInterrupted on Ctrl-C. The link is stopped unless online.
int32_t LoginFirst(session::DeviceLink& link, PostedJobs& jobs);

// A recorder link with the options' address and account.
std::shared_ptr<session::RecorderLink> MakeRecorder(const Options& o, const std::string& password);
// The stream --stream chose.
inline session::StreamKind StreamKindOf(const Options& o) {
  return o.sub_stream ? session::StreamKind::kSub : session::StreamKind::kMain;
}

// The exit code of a first login that did not succeed.
int LoginExit(int32_t result);

// A camera's options from the command line's.
session::CameraOptions CameraOptionsFor(const Options& o, const std::string& password);

// The exit code for what the camera said: not reached or refused us counts as a refused login.
int CameraExit(session::CameraError e);

}  // namespace cli
