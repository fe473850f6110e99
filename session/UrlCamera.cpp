/*
 * Takes RTSP addresses apart and puts them together, and reads a camera's compressed pictures and
 * sound through libavformat. Open starts a TLS tunnel first for an rtsps address, opens the input
 * and lists its streams; Read then hands out one packet at a time as a PLAYER_FRAME, and Close
 * undoes it all. libavformat's blocking calls ask OnInterrupt whether to go on, which looks at
 * stop_ and deadline_, so a deadline is set before each of them. Fail turns the outcome into a
 * CameraError, with a stop or a time-out going before the library's own code. Interrupt may come
 * from another thread, which is why the tunnel pointer has a mutex.
 */
#include "session/UrlCamera.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include "session/TlsTunnel.h"

namespace session {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The steady clock, so that a change of the system's time neither shortens nor stretches a
// deadline.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Only text is folded to lower case; prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// A '%' without two hex digits after it stays as it is: "p%40ss" gives "p@ss", while "100%" is
// unchanged. The digits are checked first because std::stoi throws on text that is no number.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Encodes whatever is not a letter, digit or one of - . _ ~, so that a ':', '@' or '/' in a
// password cannot be read as part of the address. '@' is 0x40: the high half gives '4', the low
// half '0', hence "%40". Working on unsigned char keeps both indexes within 0 to 15.
std::string PercentEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// 0 means the player has no decoder code for it; the stream lookups and Read pass such streams
// over.
uint32_t PlayerCodecOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264: return PLAYER_CODEC_H264;
    case AV_CODEC_ID_HEVC: return PLAYER_CODEC_H265;
    case AV_CODEC_ID_MJPEG: return PLAYER_CODEC_MJPEG;
    case AV_CODEC_ID_MPEG4: return PLAYER_CODEC_MPEG4;
    case AV_CODEC_ID_PCM_ALAW: return PLAYER_CODEC_G711A;
    case AV_CODEC_ID_PCM_MULAW: return PLAYER_CODEC_G711U;
    case AV_CODEC_ID_AAC: return PLAYER_CODEC_AAC;
    case AV_CODEC_ID_OPUS: return PLAYER_CODEC_OPUS;
    default: return 0;
  }
}

// libavformat tells an answer that is not RTSP only in a message ("method OPTIONS failed:
// 555 ..."): it is heard on the thread that opens, and nothing is printed.
thread_local bool answer_not_rtsp = false;

// Called by libavformat on whichever thread logs, so the flag it sets belongs to the camera being
// opened on that thread, and two opening at once do not mix. Levels grow with less serious
// messages, hence the test for greater.
void Listen(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  if (std::strstr(line, "failed: 555")) answer_not_rtsp = true;
}

void QuietLibraries() {
  static std::once_flag once;
  // libavformat's own messages may carry the URL, and with it the password: none is printed.
  std::call_once(once, [] {
    av_log_set_callback(&Listen);
    avformat_network_init();
  });
}

}  // namespace

bool IsCameraUrl(std::string_view text) {
  return StartsWithNoCase(text, "rtsp://") || StartsWithNoCase(text, "rtsps://");
}

// port is 0 when the address named none; then the scheme's standard port is used.
int CameraAddress::Port() const {
  if (port > 0) return port;
  return scheme == "rtsps" ? 322 : 554;
}

// Leaves out the user name and password, and names the port only if the address did. An IPv6 host
// is stored bare and gets its brackets back here, or its colons would run into the port.
std::string CameraAddress::Shown() const {
  const bool v6 = host.find(':') != std::string::npos;
  std::string s = scheme + "://" + (v6 ? "[" + host + "]" : host);
  if (port > 0) s += ":" + std::to_string(port);
  return s + path;
}

// The address handed to libavformat. The scheme is rtsp even for an rtsps camera, since Open has
// by then pointed host and port at the tunnel's plain end. User "op" with password "a:b" gives
// "op:a%3Ab@" before the host.
std::string CameraAddress::WithCredentials(const std::string& u, const std::string& p) const {
  const bool v6 = host.find(':') != std::string::npos;
  std::string s = "rtsp://";
  if (!u.empty() || !p.empty()) s += PercentEncode(u) + ":" + PercentEncode(p) + "@";
  s += v6 ? "[" + host + "]" : host;
  s += ":" + std::to_string(Port());
  return s + path;
}

// *out is cleared first and filled step by step, so after a false return it may hold some of the
// parts and should not be used.
bool ParseCameraUrl(const std::string& url, CameraAddress* out, std::string* error) {
  *out = CameraAddress{};
  if (!IsCameraUrl(url)) {
    *error = "a camera address starts with rtsp:// or rtsps://";
    return false;
  }
  // Taken as unsigned char, so bytes of 0x80 and above, as in UTF-8 names, pass.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7F) {
      *error = "a camera address has no spaces or control characters";
      return false;
    }
  }
  char proto[16], auth[512], host[256], path[2048];
  // Stays -1 when the address names no port, which keeps that case apart from a port written as 0.
  int port = -1;
  av_url_split(proto, sizeof proto, auth, sizeof auth, host, sizeof host, &port, path, sizeof path,
               url.c_str());
  // av_url_split cuts a part that does not fit without telling. A whole address shorter than
  // path's 2048 bytes cannot have had its path cut.
  if (url.size() >= sizeof path) {
    *error = "the camera address is too long";
    return false;
  }
  // "RTSPS" is accepted too, while Port() and Open compare with "rtsps" in lower case.
  for (char* p = proto; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  out->scheme = proto;
  out->host = host;
  if (out->host.empty()) {
    *error = "the camera address names no host";
    return false;
  }
  // A port that is not a number comes out of av_url_split as 0 and is turned down here as well.
  if (port == 0 || port > 65535) {
    *error = "the camera address has no valid port";
    return false;
  }
  out->port = port > 0 ? port : 0;
  out->path = path[0] ? path : "/";
  // The path may begin with a query: "?ch=1" becomes "/?ch=1".
  if (out->path[0] != '/') out->path = "/" + out->path;
  const std::string a = auth;
  const size_t colon = a.find(':');
  // Split first and decoded after, so an encoded colon in the user name does not end it. Without a
  // colon, substr takes the whole text as the user name.
  out->user = PercentDecode(a.substr(0, colon));
  if (colon != std::string::npos) {
    out->password = PercentDecode(a.substr(colon + 1));
    // Set for an empty password too, as in "op:@": the colon alone counts as having given one.
    out->password_in_url = true;
  }
  return true;
}

// For logs and messages: "op:pw@cam/live" after the scheme becomes "op:***@cam/live". A text
// without a scheme, without an '@' before the path or without a password comes back as it was.
std::string RedactedUrl(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const size_t host_start = scheme_end + 3;
  const size_t path_start = url.find('/', host_start);
  // The last '@' before the path is taken, so a password with a bare '@' in it is hidden whole,
  // and an '@' in the path does not count.
  const size_t at = url.rfind('@', path_start == std::string::npos ? std::string::npos : path_start);
  if (at == std::string::npos || at < host_start) return url;
  const size_t colon = url.find(':', host_start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// had_password only chooses between the two texts for kUnauthorized: wrong credentials, or none
// given.
const char* CameraErrorText(CameraError e, bool had_password) {
  switch (e) {
    case CameraError::kNone: return "";
    case CameraError::kStopped: return "Stopped.";
    case CameraError::kRefused: return "Can't reach the camera: nothing answers at that address and port.";
    case CameraError::kNoAnswer: return "The camera does not answer.";
    case CameraError::kUnauthorized:
      return had_password ? "The camera refused the user name or password."
                          : "The camera asks for a user name and password.";
    case CameraError::kNotFound: return "The camera has no stream at that path.";
    case CameraError::kGarbage: return "The camera's answer is not RTSP.";
    case CameraError::kServerError: return "The camera cannot serve that stream now.";
    case CameraError::kCertificate: return "The camera's certificate is not trusted.";
    case CameraError::kNoStream: return "The camera sends no picture or sound that can be played.";
    case CameraError::kEnded: return "The camera ended the stream.";
    case CameraError::kSilent: return "The camera stopped sending.";
    case CameraError::kOther: return "The camera's stream cannot be opened.";
  }
  return "";
}

// Only a TCP connection is made and closed again: no RTSP or TLS is spoken, so true means that
// something listens on the port. The limit is asked between waits of 100 ms and may be passed by
// about that much.
bool CameraAnswers(const CameraAddress& address, std::chrono::milliseconds within) {
  const auto until = SteadyClock::now() + within;
  bool refused = false;
  const int fd = ConnectTcp(address.host, address.Port(), [until] { return SteadyClock::now() >= until; }, &refused);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

RtspCamera::RtspCamera() = default;
RtspCamera::~RtspCamera() { Close(); }

// Returning 1 makes libavformat break off the call it is in. The stop is asked first so that a
// stop is not noted as a time-out; timed_out_ is kept because the error that comes back does not
// tell the two apart.
int RtspCamera::OnInterrupt(void* opaque) {
  auto* self = static_cast<RtspCamera*>(opaque);
  if (self->stop_) return 1;
  if (NowNs() > self->deadline_) {
    self->timed_out_ = true;
    return 1;
  }
  return 0;
}

// stop_ is set before the lock is taken, so an Open that has yet to make its tunnel sees it
// through OnInterrupt. The mutex keeps the tunnel from being destroyed by Close during the call.
void RtspCamera::Interrupt() {
  stop_ = true;
  std::lock_guard<std::mutex> guard(tunnel_mutex_);
  if (tunnel_) tunnel_->Interrupt();
}

// Reads stop_ and timed_out_, so it must be called before anything resets them, Close above all.
CameraError RtspCamera::Fail(int e) {
  if (stop_) return CameraError::kStopped;
  // An interrupted wait may come back as any error (a reply cut short reads as a bad one).
  if (timed_out_) return CameraError::kNoAnswer;
  if (e == AVERROR_EXIT) return CameraError::kStopped;
  if (e == AVERROR(ETIMEDOUT)) return CameraError::kNoAnswer;
  if (e == AVERROR_HTTP_UNAUTHORIZED || e == AVERROR_HTTP_FORBIDDEN) return CameraError::kUnauthorized;
  if (e == AVERROR_HTTP_NOT_FOUND) return CameraError::kNotFound;
  if (e == AVERROR_HTTP_SERVER_ERROR || e == AVERROR_HTTP_OTHER_4XX || e == AVERROR_HTTP_BAD_REQUEST)
    return CameraError::kServerError;
  if (e == AVERROR(ECONNREFUSED) || e == AVERROR(EHOSTUNREACH) || e == AVERROR(ENETUNREACH) ||
      e == AVERROR(EADDRNOTAVAIL))
    return CameraError::kRefused;
  if (e == AVERROR_INVALIDDATA || e == AVERROR(ENOSYS) || e == AVERROR_PROTOCOL_NOT_FOUND)
    return CameraError::kGarbage;
  if (e == AVERROR_EOF || e == AVERROR(EPIPE) || e == AVERROR(ECONNRESET) || e == AVERROR(EIO))
    return CameraError::kEnded;
  return CameraError::kOther;
}

// Begins with Close, so the same object can be opened again after a failure or an ended stream. An
// earlier Interrupt still holds, since stop_ is not cleared here.
CameraError RtspCamera::Open(const CameraAddress& address, const CameraOptions& options) {
  Close();
  QuietLibraries();
  timed_out_ = false;
  tls_reason_.clear();
  read_timeout_ = options.read_timeout;
  // One deadline for the TLS handshake, the opening and the probe together, not one for each.
  deadline_ = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(options.open_timeout).count();
  if (stop_) return CameraError::kStopped;
  // The options' name and password replace the address's as a pair: if either is given, both are
  // taken from the options, even when the other is empty.
  const std::string& user = options.user.empty() && options.password.empty() ? address.user : options.user;
  const std::string& password = options.user.empty() && options.password.empty() ? address.password : options.password;
  CameraAddress target = address;
  bool udp = options.udp;
  if (address.scheme == "rtsps") {
    // libavformat's TLS does not check the certificate, so the connection to the camera is
    // ours (checked before any byte of the request, and so the password, goes out), and
    // libavformat speaks plain RTSP to our end of it on 127.0.0.1. Interleaved only: the
    // media travel inside the one protected connection.
    TlsTunnel* tunnel;
    {
      // The lock covers only the pointer. Start can block for long, and holding the mutex through
      // it would keep Interrupt waiting for the very call it should end.
      std::lock_guard<std::mutex> guard(tunnel_mutex_);
      tunnel_ = std::make_unique<TlsTunnel>();
      tunnel = tunnel_.get();
    }
    std::string why;
    const TlsTunnel::Result r = tunnel->Start(address.host, address.Port(), options.ca_file,
                                              [this] { return OnInterrupt(this) != 0; }, &why);
    if (r != TlsTunnel::Result::kOk) {
      // fmt_ is still null here, so Close leaves timed_out_ alone and the tests below can still
      // read it.
      Close();
      tls_reason_ = why;
      if (r == TlsTunnel::Result::kCertificate) return CameraError::kCertificate;
      if (r == TlsTunnel::Result::kRefused) return CameraError::kRefused;
      if (stop_) return CameraError::kStopped;
      if (timed_out_) return CameraError::kNoAnswer;
      return CameraError::kGarbage;
    }
    // Only the copy is changed: the tunnel has already checked the certificate against the
    // camera's own name in address.
    target.host = "127.0.0.1";
    target.port = tunnel->LocalPort();
    udp = false;
  }
  fmt_ = avformat_alloc_context();
  packet_ = av_packet_alloc();
  if (!fmt_ || !packet_) return CameraError::kOther;
  // Set before the input is opened, as the connection and the first requests already wait on the
  // network.
  fmt_->interrupt_callback.callback = &RtspCamera::OnInterrupt;
  fmt_->interrupt_callback.opaque = this;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "rtsp_transport", udp ? "udp" : "tcp", 0);
  // A live view: nothing held back for smoothing. Over TCP the packets come in order; over
  // UDP a short wait lets a packet that overtook another fall back into place.
  av_dict_set(&opts, "fflags", "nobuffer", 0);
  av_dict_set(&opts, "max_delay", udp ? "100000" : "0", 0);
  av_dict_set(&opts, "allowed_media_types", "video+audio", 0);
  av_dict_set(&opts, "user_agent", "Tarvo", 0);
  const std::string url = target.WithCredentials(user, password);
  // Cleared for this attempt; Listen may set it during the next call, which runs on this same
  // thread.
  answer_not_rtsp = false;
  AVFormatContext* fmt = fmt_;
  int r = avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  fmt_ = fmt;  // freed and nulled on failure
  if (r < 0) {
    CameraError e = Fail(r);
    // The flag tells more than the error code, but a stop or a time-out remains the reason when
    // there was one.
    if (answer_not_rtsp && e != CameraError::kStopped && e != CameraError::kNoAnswer) e = CameraError::kGarbage;
    Close();
    return e;
  }
  if (options.probe) {
    // Sizes and frame rates for a description; watching starts without (the session
    // description has what the decoders need, and the parsers learn the rest).
    r = avformat_find_stream_info(fmt_, nullptr);
    if (r < 0) {
      // Taken before Close, which clears timed_out_ when an input is open; a time-out would
      // otherwise lose its name.
      const CameraError e = Fail(r);
      Close();
      return e;
    }
  }
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    const AVStream* st = fmt_->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    CameraStream s;
    // The library's own index is kept because packets carry it; the position in streams_ differs
    // once a stream of another type has been passed over.
    s.index = static_cast<int>(i);
    s.video = par->codec_type == AVMEDIA_TYPE_VIDEO;
    // A stream with code 0 stays in the list with its name, though it is not counted as playable.
    s.codec = PlayerCodecOf(par->codec_id);
    s.codec_name = avcodec_get_name(par->codec_id);
    s.width = par->width;
    s.height = par->height;
    // The average rate is preferred and the other is used when it is unknown. 30000/1001 gives
    // about 29.97; with neither known the rate is 0.
    const AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    s.frame_rate = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 0;
    s.sample_rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    streams_.push_back(s);
  }
  // One playable stream is enough, so a camera with sound alone opens too.
  if (VideoStreamOf(0) < 0 && SoundStream() < 0) {
    Close();
    return CameraError::kNoStream;
  }
  return CameraError::kNone;
}

int RtspCamera::VideoCount() const {
  int n = 0;
  for (const auto& s : streams_) n += s.video && s.codec ? 1 : 0;
  return n;
}

// channel counts the playable video streams from 0. With H.264 at index 0, an unknown video codec
// at 1, sound at 2 and H.265 at 3, channel 1 gives 3. n moves on only for playable video, because
// && stops before n++ otherwise.
int RtspCamera::VideoStreamOf(int channel) const {
  int n = 0;
  for (const auto& s : streams_)
    if (s.video && s.codec && n++ == channel) return s.index;
  return -1;
}

int RtspCamera::SoundStream() const {
  for (const auto& s : streams_)
    if (!s.video && s.codec) return s.index;
  return -1;
}

// The frame's data points into packet_ and its extradata into the stream's parameters; nothing is
// copied. Both must be used or copied before the next Read or Close.
CameraError RtspCamera::Read(PLAYER_FRAME* frame, int* stream) {
  if (!fmt_) return CameraError::kOther;
  av_packet_unref(packet_);
  // The read that timed out may still have given a frame: the parser's last, flushed when
  // the demuxer gave up. The camera is silent all the same; waiting out another time-out
  // would double the time until that is seen.
  if (timed_out_) return CameraError::kSilent;
  // Set once per call, so packets passed over in the loop do not give the camera more time.
  deadline_ = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(read_timeout_).count();
  for (;;) {
    const int r = av_read_frame(fmt_, packet_);
    if (r < 0) {
      const CameraError e = Fail(r);
      // The same time-out has two names: no answer while opening, silent once the stream was
      // running.
      return e == CameraError::kNoAnswer ? CameraError::kSilent : e;
    }
    // Counted before the packet is looked at, so streams that cannot be played are part of the
    // figure.
    bytes_.fetch_add(static_cast<uint64_t>(packet_->size), std::memory_order_relaxed);
    const CameraStream* s = nullptr;
    for (const auto& c : streams_)
      if (c.index == packet_->stream_index && c.codec) s = &c;
    // The packet is given back before the next read, which would otherwise overwrite it and leak
    // its buffer.
    if (!s || packet_->size <= 0) {
      av_packet_unref(packet_);
      continue;
    }
    const AVStream* st = fmt_->streams[packet_->stream_index];
    const AVCodecParameters* par = st->codecpar;
    *frame = PLAYER_FRAME{};
    frame->kind = s->video ? PLAYER_FRAME_VIDEO : PLAYER_FRAME_AUDIO;
    frame->codec = s->codec;
    frame->data = packet_->data;
    frame->length = static_cast<uint32_t>(packet_->size);
    frame->key = (packet_->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    // The decoding time stands in when there is no presentation time; INT64_MIN says there is
    // neither. With a 90 kHz time base, 180000 becomes 2000000 microseconds.
    const int64_t t = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    frame->pts_us = t != AV_NOPTS_VALUE ? av_rescale_q(t, st->time_base, AVRational{1, 1000000}) : INT64_MIN;
    frame->extradata = par->extradata_size > 0 ? par->extradata : nullptr;
    frame->extradata_length = par->extradata_size > 0 ? static_cast<uint32_t>(par->extradata_size) : 0;
    // A negative value would turn into a huge one when made unsigned; 0 is passed instead.
    frame->width = static_cast<uint32_t>(std::max(par->width, 0));
    frame->height = static_cast<uint32_t>(std::max(par->height, 0));
    frame->sample_rate = static_cast<uint32_t>(std::max(par->sample_rate, 0));
    frame->channels = static_cast<uint32_t>(std::max(par->ch_layout.nb_channels, 0));
    *stream = packet_->stream_index;
    return CameraError::kNone;
  }
}

// May be called at any time from the owner, also twice: the library's calls null the pointers they
// free.
void RtspCamera::Close() {
  if (fmt_) {
    // Closing sends TEARDOWN; a camera that has gone must not hold it up.
    timed_out_ = false;
    deadline_ = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(500)).count();
    avformat_close_input(&fmt_);
  }
  av_packet_free(&packet_);
  streams_.clear();
  // The tunnel goes last, since the TEARDOWN above passes through it. It is moved out under the
  // lock and stopped outside, so Interrupt does not wait while Stop joins the tunnel's thread.
  std::unique_ptr<TlsTunnel> tunnel;
  {
    std::lock_guard<std::mutex> guard(tunnel_mutex_);
    tunnel = std::move(tunnel_);
  }
  if (tunnel) tunnel->Stop();
}

}  // namespace session

