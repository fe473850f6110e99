// One thread that runs jobs in the order given, for blocking device calls. Never makes its
// caller wait: a job still running when the worker goes is left to end by itself (every
// job holds what it uses).
#pragma once

#include <memory>

#include "session/Clock.h"

namespace session {

class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Run(Job job);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace session
