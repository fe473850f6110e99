// A host for links and channels in tests: a clock that moves only when told, and jobs
// that run when the test drains them, on the test's thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "session/Clock.h"
#include "session/DeviceLink.h"

namespace fake {

struct Host {
  session::Clock::time_point t = session::Clock::time_point{} + std::chrono::hours(1);
  std::mutex mutex;  // posts may come from another thread
  std::deque<session::Job> posted, off;

  session::Host Make() {
    session::Host h;
    h.now = [this] { return t; };
    h.post = [this](session::Job j) {
      std::lock_guard<std::mutex> lock(mutex);
      posted.push_back(std::move(j));
    };
    h.run_off = [this](session::Job j) {
      std::lock_guard<std::mutex> lock(mutex);
      off.push_back(std::move(j));
    };
    return h;
  }
  // Runs the blocking work, then what it posted back, until nothing is left.
  void Drain() {
    for (;;) {
      session::Job j;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!off.empty()) {
          j = std::move(off.front());
          off.pop_front();
        } else if (!posted.empty()) {
          j = std::move(posted.front());
          posted.pop_front();
        } else {
          return;
        }
      }
      j();
    }
  }
  size_t Waiting() {
    std::lock_guard<std::mutex> lock(mutex);
    return off.size() + posted.size();
  }
  void Advance(std::chrono::milliseconds d) { t += d; }
};

// A device behind a link that answers as the test says.
struct Backend : session::LinkBackend {
  struct Stream : session::LinkStream {
    Backend* owner;
    bool closed = false;
    explicit Stream(Backend* o) : owner(o) {}
    ~Stream() override { Close(false); }  // as a real stream does
    void Close(bool fresh) override {
      if (closed) return;
      closed = true;
      owner->closes.push_back(fresh);
      owner->sink.reset();
    }
  };

  LostNotice lost;
  void notice(bool dead = false) { lost(dead); }
  std::deque<int32_t> results;  // one per login; empty: 0
  std::function<void()> during_login;
  int logins = 0, logouts = 0;
  int32_t channels = 4;
  bool open_ok = true;
  std::vector<int32_t> opens;
  std::vector<session::StreamKind> kinds;
  std::vector<bool> closes;
  std::shared_ptr<session::StreamSink> sink;  // of the stream open last

  void SetLostNotice(LostNotice n) override { lost = std::move(n); }
  int32_t Login(session::LinkInfo* info, std::string* reason) override {
    ++logins;
    if (during_login) during_login();
    int32_t r = 0;
    if (!results.empty()) {
      r = results.front();
      results.pop_front();
    }
    if (r != 0) {
      *reason = "refused " + std::to_string(r);
      return r;
    }
    info->channel_count = channels;
    return 0;
  }
  void Logout() override { ++logouts; }
  bool sub_stream = true;  // a sub stream of its own
  bool HasSubStream() const override { return sub_stream; }
  std::unique_ptr<session::LinkStream> OpenStream(int32_t channel, session::StreamKind kind,
                                                  std::shared_ptr<session::StreamSink> s) override {
    opens.push_back(channel);
    kinds.push_back(kind);
    if (!open_ok) return nullptr;
    sink = std::move(s);
    return std::make_unique<Stream>(this);
  }
};

}  // namespace fake
