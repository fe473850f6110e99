#include "session/Worker.h"

#include <deque>
#include <mutex>
#include <thread>

namespace session {

struct Worker::Shared {
  std::mutex mutex;  // guards everything below
  std::deque<Job> jobs;
  bool busy = false;  // a thread is running the queue
};

Worker::Worker() : shared_(std::make_shared<Shared>()) {}

// Jobs already given still run: a logout queued last must go out.
Worker::~Worker() = default;

void Worker::Run(Job job) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->jobs.push_back(std::move(job));
  if (shared_->busy) return;
  shared_->busy = true;
  // A thread while there is work; it ends when the queue is empty, so an idle program
  // holds no threads for its links and channels.
  std::thread([shared = shared_] {
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->jobs.empty()) {
      Job job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it held goes before the next one starts
      lock.lock();
    }
    shared->busy = false;
  }).detach();
}

}  // namespace session
