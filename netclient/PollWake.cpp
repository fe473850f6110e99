#include "netclient/PollWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

CPollWake& CPollWake::Instance() {
  // Never destroyed, like the manager: a connection may be torn down at exit.
  static CPollWake* wake = new CPollWake;
  return *wake;
}

CPollWake::CPollWake() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CPollWake::~CPollWake() {
  if (fd_ >= 0) close(fd_);
}

void CPollWake::Wake() {
  if (fd_ < 0 || pending_.exchange(true)) return;
  uint64_t one = 1;
  ssize_t ignored = write(fd_, &one, sizeof one);
  (void)ignored;
}

void CPollWake::Drain() {
  // Read first: a wake between the two is then either read here or written after the
  // flag is cleared. The other order could leave the flag set with nothing to read,
  // and every later wake would be skipped.
  uint64_t count = 0;
  ssize_t ignored = read(fd_, &count, sizeof count);
  (void)ignored;
  pending_.store(false);
}

void PollSet::Begin(int wake_fd) {
  fds.clear();
  owners.clear();
  fds.push_back(pollfd{wake_fd, POLLIN, 0});
  owners.push_back(nullptr);
  cursor = 1;
}

void PollSet::Add(CDeviceConnection* owner, int fd, short events) {
  fds.push_back(pollfd{fd, events, 0});
  owners.push_back(owner);
}

short PollSet::Take(CDeviceConnection* owner) {
  for (size_t k = 0, n = owners.size(); k + 1 < n; ++k) {
    size_t i = 1 + (cursor - 1 + k) % (n - 1);
    if (owners[i] != owner) continue;
    cursor = i + 1 < n ? i + 1 : 1;
    return fds[i].revents;
  }
  return 0;
}
