/*
 * Login opens an RTSP session and parks it in opened_; OpenStream takes that session or opens
 * another and hands it to a Stream, whose own thread reads frames into the sink until a read
 * fails. mutex_ guards the parked session, the pointer Cancel interrupts through and the last
 * login's results. It is not held while a camera is being opened, since Cancel needs it then.
 */
#include "session/CameraLink.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace session {

class CameraLink::Stream : public LinkStream {
 public:
  Stream(std::unique_ptr<RtspCamera> camera, int video, int sound, std::shared_ptr<StreamSink> sink,
         LostNotice notice)
      : camera_(std::move(camera)), video_(video), sound_(sound), sink_(std::move(sink)), notice_(std::move(notice)) {
    // Started in the body, once the members Run uses are initialised.
    thread_ = std::thread([this] { Run(); });
  }
  ~Stream() override { Close(false); }
  // Interrupt comes first so that a waiting Read can end and the join return. Must not be called
  // on the feed thread, so not from within the sink's or the notice's callbacks: the thread would
  // join itself.
  void Close(bool) override {
    camera_->Interrupt();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "camera-feed");
    CameraError e;
    for (;;) {
      PLAYER_FRAME f;
      int stream = -1;
      e = camera_->Read(&f, &stream);
      if (e != CameraError::kNone) break;
      if (stream == video_ || stream == sound_) sink_->OnStreamFrame(f);
    }
    // An interrupted stream ends silently; a camera that ended by itself is reported to the sink,
    // then to the link.
    const bool given_up = camera_->Interrupted();
    camera_->Close();
    if (given_up) return;
    sink_->OnStreamLost(static_cast<int32_t>(e));
    // The camera is gone, not only this stream: the link logs in (opens) again.
    if (notice_) notice_(e == CameraError::kSilent);
  }

  std::unique_ptr<RtspCamera> camera_;
  const int video_, sound_;
  const std::shared_ptr<StreamSink> sink_;
  const LostNotice notice_;
  std::thread thread_;
};

CameraLink::CameraLink(CameraAddress address, CameraOptions options)
    : address_(std::move(address)), options_(std::move(options)) {}

CameraLink::~CameraLink() = default;

int32_t CameraLink::Login(LinkInfo* info, std::string* reason) {
  auto camera = std::make_unique<RtspCamera>();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    opening_ = camera.get();
  }
  const CameraError e = camera->Open(address_, options_);
  std::lock_guard<std::mutex> guard(mutex_);
  // Cleared under the lock before camera can be destroyed, on failure too, so Cancel never follows
  // a dangling pointer.
  opening_ = nullptr;
  last_error_ = e;
  if (e != CameraError::kNone) {
    *reason = CameraErrorText(e, !options_.password.empty() || !address_.password.empty());
    if (e == CameraError::kCertificate && !camera->TlsReason().empty()) *reason += " " + camera->TlsReason();
    return -static_cast<int32_t>(e);
  }
  streams_ = camera->Streams();
  // A camera with sound alone still gets channel 0.
  info->channel_count = std::max(1, camera->VideoCount());
  info->type_index = 0;
  opened_ = std::move(camera);
  return 0;
}

void CameraLink::Logout() {
  std::unique_ptr<RtspCamera> camera;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Moved out so that the session is destroyed after the lock is released.
    camera = std::move(opened_);
  }
}

std::unique_ptr<LinkStream> CameraLink::OpenStream(int32_t channel, StreamKind kind,
                                                   std::shared_ptr<StreamSink> sink) {
  const bool sub = kind == StreamKind::kSub && has_sub_;
  // The main stream of channel 0 takes the parked session; channel 1 leaves it parked and opens
  // its own.
  std::unique_ptr<RtspCamera> camera, unread;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The login's session is taken by the main stream, or dropped: one left unread while
    // the sub stream plays would only pile up what the camera sends.
    if (channel == 0 || sub) (sub ? unread : camera) = std::move(opened_);
  }
  unread.reset();
  if (!camera) {
    camera = std::make_unique<RtspCamera>();
    if (camera->Open(sub ? sub_ : address_, options_) != CameraError::kNone) return nullptr;
  }
  const int video = camera->VideoStreamOf(channel);
  const int sound = camera->SoundStream();
  if (video < 0 && !(channel == 0 && sound >= 0)) return nullptr;
  return std::make_unique<Stream>(std::move(camera), video, sound, std::move(sink), notice_);
}

void CameraLink::Cancel() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (opening_) opening_->Interrupt();
}

bool CameraLink::SeenBack() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (last_error_ != CameraError::kRefused) return false;
  }
  // Probed after the lock is released, so that a slow answer does not hold up Login or Cancel.
  return CameraAnswers(address_, std::chrono::milliseconds(50));
}

std::vector<CameraStream> CameraLink::Streams() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return streams_;
}

CameraError CameraLink::LastError() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return last_error_;
}

}  // namespace session
