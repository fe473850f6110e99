#include "session/LoginTask.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "session/RecorderLink.h"

namespace core {

struct LoginTask::Shared {
  std::mutex mutex;  // guards everything below
  bool done = false;
  bool taken = false;
  bool abandoned = false;
  Outcome outcome;
  std::function<void()> on_done;
  std::shared_ptr<session::LinkBackend> backend;  // given up at once by Abandon
};

LoginTask::~LoginTask() { Abandon(); }

void LoginTask::Start(const std::string& address, int32_t port, const std::string& user,
                      const std::string& password, std::function<void()> on_done) {
  Abandon();
  auto shared = std::make_shared<Shared>();
  shared->on_done = std::move(on_done);
  shared_ = shared;
  std::thread([shared, address, port, user, secret = password]() mutable {
    Outcome o;
    o.result = session::LoginDevice(address.c_str(), port, user.c_str(), secret.c_str(), &o.login, &o.info);
    std::fill(secret.begin(), secret.end(), '\0');
    // Under the lock, so that no notice follows Abandon; a notice only posts or wakes.
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->abandoned) {
      if (o.login) NetClient_Logout(o.login);
      return;
    }
    shared->outcome = o;
    shared->done = true;
    if (shared->on_done) shared->on_done();
  }).detach();
}

void LoginTask::Start(std::shared_ptr<session::LinkBackend> backend, std::function<void()> on_done) {
  Abandon();
  auto shared = std::make_shared<Shared>();
  shared->on_done = std::move(on_done);
  shared->backend = backend;
  shared_ = shared;
  std::thread([shared, backend] {
    Outcome o;
    o.result = backend->Login(&o.link_info, &o.reason);
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->abandoned) {
      if (o.result == 0) backend->Logout();
      return;
    }
    shared->outcome = o;
    shared->done = true;
    if (shared->on_done) shared->on_done();
  }).detach();
}

bool LoginTask::Running() const {
  if (!shared_) return false;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return !shared_->done;
}

bool LoginTask::Take(Outcome* outcome) {
  if (!shared_) return false;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->done || shared_->taken) return false;
  shared_->taken = true;
  *outcome = shared_->outcome;
  return true;
}

void LoginTask::Abandon() {
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->on_done = nullptr;
    if (shared_->backend && !shared_->done) shared_->backend->Cancel();
    // Ended but never taken: the login is nobody's, so it goes.
    if (shared_->done && !shared_->taken && shared_->outcome.login) {
      NetClient_Logout(shared_->outcome.login);
      shared_->outcome.login = 0;
    }
    if (shared_->backend && shared_->done && !shared_->taken && shared_->outcome.result == 0)
      shared_->backend->Logout();
  }
  shared_.reset();
}

}  // namespace core
