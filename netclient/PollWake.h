// Wakes the poll thread out of its poll() when there is new work for it: a packet queued
// from another thread, a connection added or closed, the stop of the thread.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <vector>

class CPollWake {
 public:
  static CPollWake& Instance();

  CPollWake();
  ~CPollWake();
  CPollWake(const CPollWake&) = delete;
  CPollWake& operator=(const CPollWake&) = delete;

  // Cheap when a wake is already pending: only the first writes to the descriptor.
  void Wake();
  // On the poll thread, after poll() reported the descriptor readable.
  void Drain();
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> pending_{false};
};

class CDeviceConnection;

// What one poll() waits on, slot 0 being the wake descriptor, and who asked for each slot.
struct PollSet {
  std::vector<pollfd> fds;
  std::vector<CDeviceConnection*> owners;
  size_t cursor = 1;

  void Begin(int wake_fd);
  void Add(CDeviceConnection* owner, int fd, short events);
  // The events reported for owner's slot; 0 when it has none (it joined after the wait).
  // Owners are asked in the order they were added, so the search is usually one step.
  short Take(CDeviceConnection* owner);
};
