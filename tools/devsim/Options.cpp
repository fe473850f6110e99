#include "tools/devsim/Options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace devsim {

const char* HelpText() {
  return R"(usage: tarvo-devsim [options]
A networked video recorder on 127.0.0.1 for Tarvo's tests and demos.

Device:
  --port N              listening port (default 37777; 0 picks a free one). The first line
                        printed is "listening on ADDRESS:PORT".
  --listen ADDRESS      dotted IPv4 address to listen on (default 127.0.0.1), e.g. one that
                        exists only inside a test's network namespace
  --channels N          video channels (default 4, at most 255)
  --type-code C         device type code in the login reply (default 0)
  --family-name TEXT    family name sent in the reply body with type code 255
  --user NAME:PASSWORD  an account (repeatable; default admin:pelvo)
  --reply-byte N=V      login reply byte N (1, 3, 11, 28 or 31) set to V (default 0)
  --refuse-reason R     refuse every login with reason R
  --no-login-reply      never answer a login request
  --ack-keepalive       answer each keep-alive with an acknowledgement
  --delayed-ack         acknowledge received data late, as many embedded TCP stacks do
                        (a client's small packet after another then waits for it unless
                        the client turned Nagle's algorithm off)

Content (defaults for every channel; channels count from 1):
  --codec h264|h264-high|mpeg4|h265   video codec (default h264, baseline profile;
                        h264-high: High profile, CABAC, 8x8 transforms; h265 in the
                        ZKAV format only, Main profile)
  --size WxH            picture size (default 352x288)
  --fps N               frames per second (default 25)
  --gop N               frames from one key frame to the next (default 50)
  --bitrate N[k|M]      video bit rate (default 1M)
  --audio alaw|ulaw|pcm8|none   8000 Hz sound (default alaw)
  --sound melody|tone|sync   what the sound plays (default melody); sync: silence with a
                        40 ms 1 kHz beep every 2 s, and a white picture at the same
                        capture time (logged as "mark" events)
  --format zkav|startcode       stream format (default zkav)
  --per-channel CH:KEY=VALUE[,KEY=VALUE...]
                        override for one channel; keys codec, size, fps, gop, bitrate,
                        audio, sound, format, rate
  --source CH:FILE      stream FILE's bytes as channel CH's content, looping
  --source-rate N       bytes per second of --source channels (default 64000)
  --chunk MIN:MAX       cut the stream into media bodies of random sizes in MIN..MAX
                        (default whole frames, split at 34816 bytes)
  --cache DIR           where encoded loops are kept between runs
                        (default $XDG_CACHE_HOME/tarvo-devsim or /tmp/tarvo-devsim-UID)
  --join key|live       a stream starts on a key frame (default), or live: where the
                        channel's running loop is, as a camera's encoder runs all the time
  --sub-size WxH        channels also have a sub stream, sent for stream type 2 of the
                        channel request: the same content at this size, a quarter of the
                        bit rate (default none: every stream type gets the one stream)
  --raw-port N          also serve channel --raw-channel's video alone, raw (H.264 Annex B
                        or MPEG-4 elementary stream), to every connection on this port,
                        paced like the channel; 0 picks a free one. Prints
                        "raw video on ADDRESS:PORT" after the first line
  --raw-channel CH      the channel of --raw-port (default 1)

Faults (seconds count from the login or the binding of a connection):
  --drop-control-after S   close control connections after S seconds
  --drop-media-after S     close media connections after S seconds
  --stall-after S          stop reading and writing after S seconds, keeping the socket
  --stall-for D            end that stall after D seconds: what the stream produced
                           meanwhile goes out at once, as a burst (a link that hung)
  --stall-media-after S    the same for media connections only: a media connection goes
                           quiet while the login's control connection goes on
  --no-bind-reply          accept media connections and their bindings, never answer or
                           stream on them
  --drop-by-reset          the drops above reset the connection instead of closing it
                           (--no-login-reply with --drop-control-after: during the login)
  --garbage-rate P         replace that fraction (0..1) of media bytes with random ones
  --inject ROLE:KIND:S     send one unexpected packet on every control or media (ROLE)
                           connection S seconds in; KIND oversize (body length above the
                           limit), unknown (no such command), login-reply (unasked), media
                           (on control; on media for a channel not bound). Repeatable.

Other:
  --log FILE            one JSON line per packet received or sent, and per event; a
                        received packet has "rx_us", when the kernel received it
                        (CLOCK_MONOTONIC microseconds); a
                        "sent" event with "seq" and "us" (CLOCK_MONOTONIC microseconds)
                        when a video frame's last byte is written; with --sound sync a
                        "mark" event ("kind" video or audio, "us", "capture_ms") when a
                        marked picture's or beep's last byte is written
  --seed N              seed for login ids, chunk sizes and garbage (default random)
  --help                this text
)";
}

std::string CodecName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kH264: return "h264";
    case VideoCodec::kH265: return "h265";
    case VideoCodec::kMpeg4: break;
  }
  return "mpeg4";
}

std::string AudioName(AudioCodec audio) {
  switch (audio) {
    case AudioCodec::kAlaw:
      return "alaw";
    case AudioCodec::kUlaw:
      return "ulaw";
    case AudioCodec::kPcm8:
      return "pcm8";
    case AudioCodec::kNone:
      break;
  }
  return "none";
}

static bool ToInt(const std::string& s, long min, long max, long* out) {
  // strtol would read an empty string as 0 and leave end at the terminator, so it has to be
  // refused up front.
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a new one.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  // Trailing text such as "12x" stops end before the terminator and is refused. On failure *out
  // keeps its old value.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Decimal or 0x-prefixed hexadecimal, 0..255.
static bool ToByte(const std::string& s, long* out) {
  // "0x1F" gives 31. A bare "0x" is too short for this branch and fails in ToInt at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    char* end = nullptr;
    long v = std::strtol(s.c_str() + 2, &end, 16);
    if (*end != '\0' || v < 0 || v > 255) return false;
    *out = v;
    return true;
  }
  return ToInt(s, 0, 255, out);
}

static bool ToSeconds(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // Written as !(v >= 0) so that NaN is refused too; the upper limit also stops infinity.
  if (*end != '\0' || !(v >= 0) || v > 1e6) return false;
  *out = v;
  return true;
}

static bool ParseInjection(const std::string& s, std::vector<Injection>* out) {
  // "media:unknown:2.5" has colons at 5 and 13, which gives the role "media", the kind "unknown"
  // and 2.5 seconds.
  const size_t a = s.find(':');
  const size_t b = a == std::string::npos ? a : s.find(':', a + 1);
  if (b == std::string::npos) return false;
  Injection in;
  const std::string role = s.substr(0, a), kind = s.substr(a + 1, b - a - 1);
  // The role "control" is accepted but sets nothing, as it is the field's default.
  if (role == "media") in.media = true;
  else if (role != "control") return false;
  if (kind == "oversize") in.kind = InjectKind::kOversize;
  else if (kind == "unknown") in.kind = InjectKind::kUnknown;
  else if (kind == "login-reply") in.kind = InjectKind::kLoginReply;
  else if (kind == "media") in.kind = InjectKind::kMedia;
  else return false;
  if (!ToSeconds(s.substr(b + 1), &in.after)) return false;
  // One bit per injection and connection.
  if (out->size() >= 32) return false;
  out->push_back(in);
  return true;
}

static bool ToBitrate(std::string s, int* out) {
  long scale = 1;
  if (!s.empty() && (s.back() == 'k' || s.back() == 'K')) scale = 1000;
  if (!s.empty() && (s.back() == 'm' || s.back() == 'M')) scale = 1000000;
  // The suffix must go before ToInt, which accepts digits to the very end. A lone "M" leaves an
  // empty string and fails there.
  if (scale != 1) s.pop_back();
  long v = 0;
  // The limits of 10000 and 50000000 apply after scaling: "2M" is 2000000 and passes, "5k" is 5000
  // and fails. The first bound keeps the product within 10^14, which a 64-bit long holds.
  if (!ToInt(s, 1, 100000000, &v) || v * scale < 10000 || v * scale > 50000000) return false;
  *out = int(v * scale);
  return true;
}

// Applies one KEY=VALUE to a channel's settings.
static bool ApplySetting(const std::string& key, const std::string& value, ChannelSettings* s,
                         std::string* error) {
  long v = 0;
  auto bad = [&]() {
    *error = "bad value for " + key + ": " + value;
    return false;
  };
  if (key == "codec") {
    s->high = value == "h264-high";
    if (value == "h264" || value == "h264-high")
      s->codec = VideoCodec::kH264;
    else if (value == "mpeg4")
      s->codec = VideoCodec::kMpeg4;
    else if (value == "h265")
      s->codec = VideoCodec::kH265;
    else
      return bad();
  } else if (key == "size") {
    size_t x = value.find('x');
    long w = 0, h = 0;
    if (x == std::string::npos || !ToInt(value.substr(0, x), 16, 4096, &w) ||
        !ToInt(value.substr(x + 1), 16, 4096, &h) || w % 2 || h % 2)
      return bad();
    s->width = int(w);
    s->height = int(h);
  } else if (key == "fps") {
    if (!ToInt(value, 1, 100, &v)) return bad();
    s->fps = int(v);
  } else if (key == "gop") {
    if (!ToInt(value, 1, 1000, &v)) return bad();
    s->gop = int(v);
  } else if (key == "bitrate") {
    if (!ToBitrate(value, &s->bitrate)) return bad();
  } else if (key == "audio") {
    if (value == "alaw")
      s->audio = AudioCodec::kAlaw;
    else if (value == "ulaw")
      s->audio = AudioCodec::kUlaw;
    else if (value == "pcm8")
      s->audio = AudioCodec::kPcm8;
    else if (value == "none")
      s->audio = AudioCodec::kNone;
    else
      return bad();
  } else if (key == "sound") {
    if (value == "melody")
      s->sound = Sound::kMelody;
    else if (value == "tone")
      s->sound = Sound::kTone;
    else if (value == "sync")
      s->sound = Sound::kSync;
    else
      return bad();
  } else if (key == "format") {
    if (value == "zkav")
      s->format = StreamFormat::kZkav;
    else if (value == "startcode")
      s->format = StreamFormat::kStartCode;
    else
      return bad();
  } else if (key == "rate") {
    if (!ToInt(value, 1, 100000000, &v)) return bad();
    s->source_rate = int(v);
  } else {
    *error = "unknown channel setting: " + key;
    return false;
  }
  return true;
}

// The start-code key frame header holds the rate in five bits and the size in eighths.
static bool CheckChannel(int number, const ChannelSettings& s, std::string* error) {
  if (s.format != StreamFormat::kStartCode || !s.source.empty()) return true;
  if (s.codec == VideoCodec::kH265) {
    *error = "channel " + std::to_string(number) + ": the start-code format has no H.265";
    return false;
  }
  if (s.fps > 31 || s.width % 8 || s.height % 8 || s.width > 2040 || s.height > 2040) {
    *error = "channel " + std::to_string(number) +
             ": the start-code format needs fps <= 31 and a size in multiples of 8 up to 2040";
    return false;
  }
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, Config* config, std::string* error) {
  *config = Config{};
  ChannelSettings defaults;
  std::vector<std::pair<long, std::string>> overrides;  // channel (1-based), "k=v,k=v"
  std::vector<std::pair<long, std::string>> sources;    // channel (1-based), file
  long v = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (opt == "--help" || opt == "-h") {
      config->help = true;
      return true;
    }
    auto flag = [&](const char* name) { return opt == name; };
    if (flag("--no-login-reply")) {
      config->no_login_reply = true;
      continue;
    }
    if (flag("--no-bind-reply")) {
      config->no_bind_reply = true;
      continue;
    }
    if (flag("--ack-keepalive")) {
      config->ack_keepalive = true;
      continue;
    }
    if (flag("--delayed-ack")) {
      config->delayed_ack = true;
      continue;
    }
    if (flag("--drop-by-reset")) {
      config->drop_by_reset = true;
      continue;
    }
    if (opt.rfind("--", 0) != 0) {
      *error = "unexpected argument: " + opt;
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = "missing value for " + opt;
      return false;
    }
    const std::string& val = args[++i];
    auto bad = [&]() {
      *error = "bad value for " + opt + ": " + val;
      return false;
    };
    if (flag("--port")) {
      if (!ToInt(val, 0, 65535, &v)) return bad();
      config->port = uint16_t(v);
    } else if (flag("--channels")) {
      if (!ToInt(val, 1, 255, &v)) return bad();
      config->channels = int(v);
    } else if (flag("--type-code")) {
      if (!ToInt(val, 0, 255, &v)) return bad();
      config->type_code = int(v);
    } else if (flag("--family-name")) {
      if (val.empty() || val.size() > 64) return bad();
      config->family_name = val;
    } else if (flag("--user")) {
      size_t colon = val.find(':');
      if (colon == std::string::npos || colon == 0) {
        // The value holds a password: keep it out of the message.
        *error = "bad value for --user: expected NAME:PASSWORD";
        return false;
      }
      config->accounts.push_back({val.substr(0, colon), val.substr(colon + 1)});
    } else if (flag("--reply-byte")) {
      size_t eq = val.find('=');
      long offset = 0, value = 0;
      if (eq == std::string::npos || !ToInt(val.substr(0, eq), 1, 31, &offset) ||
          !ToByte(val.substr(eq + 1), &value) ||
          (offset != 1 && offset != 3 && offset != 11 && offset != 28 && offset != 31))
        return bad();
      config->reply_byte[offset] = uint8_t(value);
    } else if (flag("--refuse-reason")) {
      if (!ToInt(val, 0, 255, &v)) return bad();
      config->refuse_reason = int(v);
    } else if (flag("--codec") || flag("--size") || flag("--fps") || flag("--gop") ||
               flag("--bitrate") || flag("--audio") || flag("--sound") || flag("--format")) {
      if (!ApplySetting(opt.substr(2), val, &defaults, error)) return bad();
    } else if (flag("--source-rate")) {
      if (!ApplySetting("rate", val, &defaults, error)) return bad();
    } else if (flag("--per-channel") || flag("--source")) {
      size_t colon = val.find(':');
      if (colon == std::string::npos || !ToInt(val.substr(0, colon), 1, 255, &v) ||
          colon + 1 >= val.size())
        return bad();
      (flag("--source") ? sources : overrides).emplace_back(v, val.substr(colon + 1));
    } else if (flag("--chunk")) {
      size_t colon = val.find(':');
      long lo = 0, hi = 0;
      if (colon == std::string::npos || !ToInt(val.substr(0, colon), 1, kMaxBody, &lo) ||
          !ToInt(val.substr(colon + 1), lo, kMaxBody, &hi))
        return bad();
      config->chunk_min = uint32_t(lo);
      config->chunk_max = uint32_t(hi);
    } else if (flag("--listen")) {
      in_addr parsed{};
      if (inet_pton(AF_INET, val.c_str(), &parsed) != 1) return bad();
      config->listen_address = val;
    } else if (flag("--drop-control-after")) {
      if (!ToSeconds(val, &config->drop_control_after)) return bad();
    } else if (flag("--drop-media-after")) {
      if (!ToSeconds(val, &config->drop_media_after)) return bad();
    } else if (flag("--stall-media-after")) {
      if (!ToSeconds(val, &config->stall_media_after)) return bad();
    } else if (flag("--stall-after")) {
      if (!ToSeconds(val, &config->stall_after)) return bad();
    } else if (flag("--stall-for")) {
      if (!ToSeconds(val, &config->stall_for)) return bad();
    } else if (flag("--garbage-rate")) {
      char* end = nullptr;
      double p = std::strtod(val.c_str(), &end);
      if (*end != '\0' || !(p >= 0 && p <= 1)) return bad();
      config->garbage_rate = p;
    } else if (flag("--inject")) {
      if (!ParseInjection(val, &config->injections)) return bad();
    } else if (flag("--raw-port")) {
      if (!ToInt(val, 0, 65535, &v)) return bad();
      config->raw = true;
      config->raw_port = uint16_t(v);
    } else if (flag("--raw-channel")) {
      if (!ToInt(val, 1, 255, &v)) return bad();
      config->raw_channel = int(v - 1);
    } else if (flag("--sub-size")) {
      ChannelSettings sized;
      if (!ApplySetting("size", val, &sized, error)) return bad();
      config->sub_width = sized.width;
      config->sub_height = sized.height;
    } else if (flag("--join")) {
      if (val != "key" && val != "live") return bad();
      config->join_live = val == "live";
    } else if (flag("--log")) {
      config->log_path = val;
    } else if (flag("--cache")) {
      config->cache_dir = val;
    } else if (flag("--seed")) {
      char* end = nullptr;
      unsigned long long s = std::strtoull(val.c_str(), &end, 10);
      if (val.empty() || *end != '\0') return bad();
      config->seed = s;
    } else {
      *error = "unknown option: " + opt;
      return false;
    }
  }

  if (config->accounts.empty()) config->accounts.push_back({"admin", "pelvo"});
  config->channel.assign(size_t(config->channels), defaults);
  for (const auto& [number, list] : overrides) {
    if (number > config->channels) {
      *error = "--per-channel for channel " + std::to_string(number) + " of " +
               std::to_string(config->channels);
      return false;
    }
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      std::string item = list.substr(pos, comma - pos);
      size_t eq = item.find('=');
      if (eq == std::string::npos) {
        *error = "bad --per-channel item: " + item;
        return false;
      }
      if (!ApplySetting(item.substr(0, eq), item.substr(eq + 1),
                        &config->channel[size_t(number - 1)], error))
        return false;
      pos = comma + 1;
    }
  }
  for (const auto& [number, file] : sources) {
    if (number > config->channels) {
      *error = "--source for channel " + std::to_string(number) + " of " +
               std::to_string(config->channels);
      return false;
    }
    config->channel[size_t(number - 1)].source = file;
  }
  if (config->raw_channel >= config->channels) {
    *error = "--raw-channel " + std::to_string(config->raw_channel + 1) + " of " +
             std::to_string(config->channels);
    return false;
  }
  if (config->raw && !config->channel[size_t(config->raw_channel)].source.empty()) {
    *error = "--raw-port needs a generated channel, not a --source one";
    return false;
  }
  for (size_t c = 0; c < config->channel.size(); ++c)
    if (!CheckChannel(int(c + 1), config->channel[c], error)) return false;
  return true;
}

}  // namespace devsim
