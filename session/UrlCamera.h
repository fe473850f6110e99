// Cameras by URL (rtsp://, rtsps://) through libavformat: the address with its credentials
// kept apart, opening with low-delay settings, reading demuxed frames for the player's frame
// input, and giving up at once. No RTSP, RTP or SDP code of our own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "player/Player.h"

struct AVFormatContext;
struct AVPacket;

namespace session {

// rtsp:// or rtsps://, in any case of letters.
bool IsCameraUrl(std::string_view text);

struct CameraAddress {
  std::string scheme;  // "rtsp" or "rtsps"
  std::string host;
  int port = 0;        // 0: the scheme's own (554, 322)
  std::string path;    // from the first "/" on, query included
  std::string user;    // written inside the URL (decoded), else empty
  std::string password;
  bool password_in_url = false;

  int Port() const;
  // The address to show, log or store: never with user or password.
  std::string Shown() const;
  // The address libavformat opens, with the credentials percent-encoded inside; for no
  // output of any kind.
  std::string WithCredentials(const std::string& user, const std::string& password) const;
};

// False with a reason for text that is no usable camera URL.
bool ParseCameraUrl(const std::string& url, CameraAddress* out, std::string* error);
// The URL with a password written inside it replaced by "***", for messages.
std::string RedactedUrl(const std::string& url);

enum class CameraError {
  kNone,
  kStopped,       // given up on purpose (Interrupt)
  kRefused,       // nothing listens there, or no route
  kNoAnswer,      // connected, and no answer in time
  kUnauthorized,  // a password is needed, or the one given is wrong
  kNotFound,      // no such stream path
  kGarbage,       // what came back is not RTSP (or not a stream we can read)
  kServerError,   // the camera said it cannot serve the stream
  kCertificate,   // rtsps: the camera's certificate is not trusted
  kNoStream,      // nothing to show: no video or sound stream we can play
  kEnded,         // the camera ended the stream or the connection broke
  kSilent,        // no frame for the read time-out
  kOther,
};
// A sentence for the user, e.g. "The camera asks for a password."
const char* CameraErrorText(CameraError e, bool had_password);

// Whether something takes a TCP connection at the camera's address now (within the time
// given). While a camera that refused connections is away, its return is seen at once
// instead of at the end of a long pause.
bool CameraAnswers(const CameraAddress& address, std::chrono::milliseconds within);

struct CameraOptions {
  std::string user, password;  // override what the URL holds
  bool udp = false;            // RTP over UDP instead of interleaved in the TCP connection
  std::string ca_file;         // rtsps: trust this certificate (PEM), not the system store
  std::chrono::milliseconds open_timeout{10000};
  // Well inside the channel's own no-picture rule (10 s), so that a camera gone silent
  // is a lost camera for its link, which then says it reconnects, and not a stream the
  // channel reopens on a link that still counts as online.
  std::chrono::milliseconds read_timeout{5000};
  bool probe = false;          // read ahead until sizes and frame rates are known (info)
};

struct CameraStream {
  int index = 0;
  bool video = false;
  uint32_t codec = 0;      // PLAYER_CODEC_..., 0 for one the player does not play
  std::string codec_name;  // libavcodec's, e.g. "h264", "pcm_alaw"
  int width = 0, height = 0;
  double frame_rate = 0;
  int sample_rate = 0, channels = 0;
};

// One camera session. Open and Read block; Interrupt, from any thread, ends them at once
// (libavformat's interrupt callback is asked every 100 ms at most while it waits).
class RtspCamera {
 public:
  RtspCamera();
  ~RtspCamera();
  RtspCamera(const RtspCamera&) = delete;
  RtspCamera& operator=(const RtspCamera&) = delete;

  CameraError Open(const CameraAddress& address, const CameraOptions& options);
  const std::vector<CameraStream>& Streams() const { return streams_; }
  // The stream a channel plays: its video stream number `channel` (counting from 0) and
  // the first sound stream. -1 when there is none.
  int VideoStreamOf(int channel) const;
  int SoundStream() const;
  int VideoCount() const;
  // The next frame of a stream we play (stream set to its index); the frame's bytes stay
  // valid until the next Read or Close.
  CameraError Read(PLAYER_FRAME* frame, int* stream);
  void Interrupt();
  bool Interrupted() const { return stop_; }
  void Close();
  // Bytes received so far (for the bit rate), from any thread.
  uint64_t BytesRead() const { return bytes_; }
  // rtsps: why the certificate or the TLS connection was refused, e.g. "The certificate
  // issuer is unknown."
  const std::string& TlsReason() const { return tls_reason_; }

 private:
  static int OnInterrupt(void* self);
  CameraError Fail(int averror);

  AVFormatContext* fmt_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<CameraStream> streams_;
  std::atomic<bool> stop_{false};
  // Until when the call in progress may wait; in steady-clock nanoseconds.
  std::atomic<int64_t> deadline_{0};
  std::atomic<bool> timed_out_{false};
  std::atomic<uint64_t> bytes_{0};
  std::chrono::milliseconds read_timeout_{5000};
  std::string tls_reason_;
  // Interrupt reaches the tunnel from another thread while the camera's own thread makes
  // and ends it.
  std::mutex tunnel_mutex_;
  std::unique_ptr<class TlsTunnel> tunnel_;  // tunnel_mutex_
};

}  // namespace session

