#include "cli/Link.h"

#include "cli/Commands.h"
#include "cli/Runtime.h"
#include "netclient/NetClient.h"

namespace cli {

session::Host PostedJobs::MakeHost() {
  session::Host host;
  host.post = [queue = queue_](session::Job job) {
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->jobs.push_back(std::move(job));
    }
    Wake();
  };
  return host;
}

void PostedJobs::Run() {
  for (;;) {
    session::Job job;
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      if (queue_->jobs.empty()) return;
      job = std::move(queue_->jobs.front());
      queue_->jobs.pop_front();
    }
    job();
  }
}

int32_t LoginFirst(session::DeviceLink& link, PostedJobs& jobs) {
  bool refused = false;
  int32_t result = 0;
  std::string reason;
  const int observer = link.AddObserver([&](const session::LinkStatus& s) {
    if (s.state != session::LinkState::kRefused || refused) return;
    refused = true;
    result = s.result != 0 ? s.result : -1;
    reason = s.reason;
    link.Stop();  // a first login is not tried again
  });
  link.Start();
  while (!link.Online() && !refused && !StopRequested()) {
    WaitUntil(Clock::now() + std::chrono::seconds(1));
    jobs.Run();
  }
  link.RemoveObserver(observer);
  if (link.Online()) return 0;
  if (refused) {
    Complain(reason.empty() ? "Login failed!" : reason);
    return result;
  }
  link.Stop();
  return kLoginInterrupted;
}

std::shared_ptr<session::RecorderLink> MakeRecorder(const Options& o, const std::string& password) {
  auto link = std::make_shared<session::RecorderLink>(o.host, o.port, o.user, password);
  // --stream sub: type 2 (or the number) as the sub stream; main or a number: as the main.
  if (o.stream_type != 0)
    link->SetStreamTypes(o.sub_stream ? NET_STREAM_MAIN : o.stream_type,
                         o.sub_stream ? o.stream_type : NET_STREAM_MAIN);
  return link;
}

int LoginExit(int32_t result) { return result == kLoginInterrupted ? kExitOk : kExitLoginFailed; }

session::CameraOptions CameraOptionsFor(const Options& o, const std::string& password) {
  session::CameraOptions c;
  c.user = o.user;
  c.password = password;
  c.udp = o.udp;
  c.ca_file = o.ca_file;
  return c;
}

// Wrong or missing password, nothing there, no answer, a certificate not trusted: the
// camera was not reached or refused us, as a refused login. The others: it failed.
int CameraExit(session::CameraError e) {
  switch (e) {
    case session::CameraError::kNone:
    case session::CameraError::kStopped: return kExitOk;
    case session::CameraError::kUnauthorized:
    case session::CameraError::kRefused:
    case session::CameraError::kNoAnswer:
    case session::CameraError::kCertificate: return kExitLoginFailed;
    default: return kExitFailed;
  }
}

}  // namespace cli
