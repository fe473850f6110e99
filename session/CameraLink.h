// A camera by URL behind DeviceLink: logging in is opening the camera's RTSP session (a
// wrong password, path or certificate fails it with the camera's reason, as a refused
// login), its channels are its picture streams, and a stream is one of them read on a
// thread of its own, with the camera's first sound stream, into the sink's frame input.
// The camera going away (the connection ends, breaks or falls silent) is a lost login:
// the link's reconnect policy brings it back. A camera may have a second URL for its sub
// stream (same credentials and options); without one the sub stream is the main one.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "session/DeviceLink.h"
#include "session/UrlCamera.h"

namespace session {

class CameraLink : public LinkBackend {
 public:
  CameraLink(CameraAddress address, CameraOptions options);
  ~CameraLink() override;

  void SetLostNotice(LostNotice notice) override { notice_ = std::move(notice); }
  int32_t Login(LinkInfo* info, std::string* reason) override;
  void Logout() override;
  using LinkBackend::OpenStream;
  std::unique_ptr<LinkStream> OpenStream(int32_t channel, StreamKind kind,
                                         std::shared_ptr<StreamSink> sink) override;
  // Before the first login.
  void SetSubAddress(CameraAddress sub) {
    sub_ = std::move(sub);
    has_sub_ = true;
  }
  bool HasSubStream() const override { return has_sub_; }
  const CameraAddress& SubAddress() const { return has_sub_ ? sub_ : address_; }
  void Cancel() override;
  // A camera that refused connections is looked for at its port.
  bool SeenBack() override;

  const CameraAddress& Address() const { return address_; }
  // What the last login learned; empty before.
  std::vector<CameraStream> Streams() const;
  // Why the last login failed; kNone after one that did not.
  CameraError LastError() const;

 private:
  class Stream;
  const CameraAddress address_;
  const CameraOptions options_;
  CameraAddress sub_;  // set before the first login, then only read
  bool has_sub_ = false;
  LostNotice notice_;  // set before the first login, then only read
  mutable std::mutex mutex_;  // guards the members below
  // The session the login opened, taken by the first stream of its picture stream 0 so that
  // watching starts without a second opening.
  std::unique_ptr<RtspCamera> opened_;
  RtspCamera* opening_ = nullptr;  // the camera Login is opening now
  std::vector<CameraStream> streams_;
  CameraError last_error_ = CameraError::kNone;
};

}  // namespace session
