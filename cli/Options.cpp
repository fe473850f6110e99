#include "cli/Options.h"

#include "session/UrlCamera.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace cli {

namespace {

// "500M", "20G", "4096": bytes, with k, M or G for 1024, 1024^2 and 1024^3.
bool ParseSize(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 15) return false;
  uint64_t value = std::stoull(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  if (unit == "k" || unit == "K") value <<= 10;
  else if (unit == "M") value <<= 20;
  else if (unit == "G") value <<= 30;
  else if (!unit.empty()) return false;
  if (value == 0) return false;
  *out = value;
  return true;
}

}  // namespace

namespace {

struct PtzWord {
  const char* word;
  int32_t command;
};
// The commands of the panel's buttons.
constexpr PtzWord kPtzWords[] = {
    {"up", 0},         {"down", 1},       {"left", 2},       {"right", 3},
    {"zoom-in", 4},    {"zoom-out", 5},   {"focus-near", 6}, {"focus-far", 7},
    {"iris-open", 8},  {"iris-close", 9},
};

// Takes a whole decimal number within min..max and leaves *out alone on failure. The caller's
// range must fit int32_t, since the value is narrowed after the check. strtol skips leading blanks
// and accepts a sign, so " 7" and "+7" both give 7.
bool ParseInt(const std::string& text, long min, long max, int32_t* out) {
  if (text.empty() || text.size() > 12) return false;
  // strtol sets errno on overflow but never clears it, so an old error would make a good number
  // fail.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer catches trailing text such as "12x", and text without digits too, because end
  // then stays at the first character.
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// Zero is refused here because Options::seconds uses 0 for "no end". Fractions such as "2.5" pass.
bool ParseSeconds(const std::string& text, double* out) {
  if (text.empty() || text.size() > 16) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", hence isfinite. The upper bound keeps the later conversion
  // to milliseconds far inside int64_t: 1e7 seconds are 1e10 ms.
  if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e7) return false;
  *out = value;
  return true;
}

}  // namespace

// The match is exact and case-sensitive. No table entry has a negative command, so -1 cannot be
// mistaken for one.
int32_t PtzCommandOf(const std::string& word) {
  for (const auto& w : kPtzWords)
    if (word == w.word) return w.command;
  return -1;
}

// Builds the list aside and hands it over at the end, so a refused text leaves *channels as it
// was. "1-3,7" gives 1, 2, 3, 7.
bool ParseChannelList(const std::string& text, std::vector<int32_t>* channels) {
  constexpr size_t kMost = 16;
  std::vector<int32_t> out;
  size_t at = 0;
  // The bound is <= so that an empty item at the very end is still looked at: for "1,2," the last
  // round starts at 4, the size, finds "" and fails. Empty text fails in the same way in the first
  // round.
  while (at <= text.size()) {
    // Without a further comma find gives npos, which min turns into the text's size; at then
    // becomes size + 1 and ends the loop.
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    // Split at the first dash. "-5" fails on its empty left half, and "1--5" on its right half,
    // which reads as -5.
    const size_t dash = item.find('-');
    int32_t first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!ParseInt(item, 1, 256, &first)) return false;
      last = first;
    } else if (!ParseInt(item.substr(0, dash), 1, 256, &first) ||
               !ParseInt(item.substr(dash + 1), 1, 256, &last) || last < first) {
      return false;
    }
    for (int32_t c = first; c <= last; ++c) {
      // The size is tested before each push, so "1-256" stops at its 17th channel. A repeat is
      // refused too: "1-3,2" fails at the second 2.
      if (std::find(out.begin(), out.end(), c) != out.end() || out.size() == kMost) return false;
      out.push_back(c);
    }
    at = comma + 1;
  }
  *channels = std::move(out);
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
  *o = Options{};
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    if (name.size() > 1 && name[0] == '-') {
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        has_value = true;
      }
    } else {
      positional.push_back(name);
      continue;
    }
    if (name == "--help" || name == "-h") {
      o->command = Command::Help;
      return true;
    }
    if (name == "--version") {
      o->command = Command::Version;
      return true;
    }
    if (name == "--udp") {
      if (has_value) return fail("--udp takes no value");
      o->udp = true;
      continue;
    }
    if (name == "--password" || name == "-p")
      return fail("the password is not taken on the command line: set TARVO_PASSWORD, use "
                  "--password-file FILE or type it at the prompt");
    static const char* const kWithValue[] = {"--host",     "--port",     "--user", "--password-file",
                                             "--channel",  "--seconds",  "--snapshot", "--wav",
                                             "--record",   "--steps", "--trace", "--channels",
                                             "--record-format", "--segment", "--record-max-size",
                                             "--record-max-age", "--max-picture", "--ca-file", "--pictures",
                                             "--stream", "--sub-url"};
    bool known = false;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) return fail("unknown option " + name);
    if (!has_value) {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      value = args[++i];
    }
    if (name == "--host") {
      if (value.empty()) return fail("--host needs an address");
      o->host = value;
    } else if (name == "--port") {
      if (!ParseInt(value, 1, 65535, &o->port)) return fail("--port needs a number from 1 to 65535");
    } else if (name == "--user") {
      if (value.size() > 64) return fail("--user: a user name has at most 64 bytes");
      o->user = value;
    } else if (name == "--password-file") {
      o->password_file = value;
    } else if (name == "--channel") {
      if (!ParseInt(value, 1, 256, &o->channel)) return fail("--channel needs a number from 1 to 256");
    } else if (name == "--channels") {
      if (!ParseChannelList(value, &o->channels))
        return fail("--channels needs up to 16 different channels from 1 to 256, such as 1,2,3,4 or 1-16");
    } else if (name == "--seconds") {
      if (!ParseSeconds(value, &o->seconds)) return fail("--seconds needs a positive number");
    } else if (name == "--snapshot") {
      o->snapshot = value;
    } else if (name == "--wav") {
      o->wav = value;
    } else if (name == "--record") {
      o->record = value;
    } else if (name == "--record-format") {
      if (value != "mkv" && value != "stream") return fail("--record-format is mkv or stream");
      o->record_stream = value == "stream";
    } else if (name == "--segment") {
      if (!ParseInt(value, 1, 86400, &o->segment))
        return fail("--segment needs seconds from 1 to 86400");
    } else if (name == "--record-max-size") {
      if (!ParseSize(value, &o->record_max_size))
        return fail("--record-max-size needs a size such as 500M or 20G");
    } else if (name == "--record-max-age") {
      int32_t seconds = 0;
      if (!ParseInt(value, 1, 366 * 86400, &seconds))
        return fail("--record-max-age needs seconds from 1 to 31622400");
      o->record_max_age = seconds;
    } else if (name == "--trace") {
      o->trace = value;
    } else if (name == "--pictures") {
      o->pictures = value;
    } else if (name == "--max-picture") {
      if (!ParsePictureSize(value, &o->max_width, &o->max_height))
        return fail("--max-picture needs a size such as 1920x1080 (sides from 16 to 4096)");
    } else if (name == "--stream") {
      if (value == "main" || value == "sub") {
        o->sub_stream = value == "sub";
        o->stream_type = o->sub_stream ? 2 : 1;
      } else if (!ParseInt(value, 1, 255, &o->stream_type)) {
        return fail("--stream is main, sub or a recorder's stream type from 1 to 255");
      }
    } else if (name == "--sub-url") {
      if (!session::IsCameraUrl(value)) return fail("--sub-url needs a camera URL (rtsp:// or rtsps://)");
      session::CameraAddress a;
      std::string why;
      if (!session::ParseCameraUrl(value, &a, &why)) return fail("--sub-url: " + why);
      o->sub_url = value;
    } else if (name == "--ca-file") {
      o->ca_file = value;
    } else if (name == "--steps") {
      if (!ParseInt(value, 1, 1000, &o->steps)) return fail("--steps needs a number from 1 to 1000");
    }
  }

  if (positional.empty()) return fail("no command given (info, watch, ptz or play); see --help");
  const std::string command = positional[0];
  const size_t extra = positional.size() - 1;
  if (command == "info" || command == "watch") {
    o->command = command == "info" ? Command::Info : Command::Watch;
    for (size_t k = 1; k < positional.size(); ++k) {
      if (!session::IsCameraUrl(positional[k]))
        return fail("a camera address starts with rtsp:// or rtsps://; a recorder is named by --host");
      session::CameraAddress a;
      std::string why;
      if (!session::ParseCameraUrl(positional[k], &a, &why)) return fail(why);
    }
    if (extra > 1 && o->command == Command::Info) return fail("info takes one camera URL");
    // One camera alone is watched as a channel; a list of them, or cameras beside a
    // recorder's --channels, are played at once.
    if (extra == 1 && o->channels.empty()) o->url = positional[1];
    else if (extra >= 1) o->urls.assign(positional.begin() + 1, positional.end());
  } else if (command == "ptz") {
    o->command = Command::Ptz;
    if (extra != 1) return fail("ptz needs one direction, for example: ptz --channel 1 up");
    o->ptz_command = PtzCommandOf(positional[1]);
    if (o->ptz_command < 0) return fail("unknown pan/tilt/zoom direction " + positional[1]);
  } else if (command == "play") {
    o->command = Command::Play;
    if (extra != 1) return fail("play needs one stream file");
    o->file = positional[1];
  } else {
    return fail("unknown command " + command + "; see --help");
  }
  if (o->command != Command::Ptz && o->command != Command::Play && extra != 0 && o->url.empty() &&
      o->urls.empty())
    return fail("unexpected argument " + positional[1]);
  if (extra > 1 && o->urls.empty()) return fail("unexpected argument " + positional[2]);
  const bool record_extras = o->record_stream || o->segment || o->record_max_size || o->record_max_age;
  if (record_extras && o->record.empty())
    return fail("--record-format, --segment and --record-max-size/-age go with --record");
  if (o->segment && o->record_stream) return fail("--segment makes Matroska files only");
  if ((o->record_max_size || o->record_max_age) && !o->segment)
    return fail("--record-max-size and --record-max-age need --segment");
  if (!o->urls.empty()) {
    if (o->host.empty()) {
      if (!o->channels.empty())
        return fail("--channels belongs to a recorder: name it with --host, or list the cameras alone");
      if (o->port != 37777) return fail("the port of a camera goes into its URL");
      if (o->max_width != 0) return fail("--max-picture belongs to a recorder's channel");
    } else if (o->user.empty()) {
      return fail("watch needs --user");
    } else if (o->channels.empty()) {
      return fail("cameras go beside a recorder's --channels, or alone without --host");
    }
    if (o->channel != 0) return fail("--channel watches one camera; a list plays each camera's first stream");
    if (!o->snapshot.empty() || !o->record.empty() || !o->trace.empty() || !o->pictures.empty())
      return fail("--snapshot, --record, --trace and --pictures watch one --channel or one camera");
    if (o->steps != 1) return fail("--steps belongs to ptz");
    if (!o->sub_url.empty()) return fail("--sub-url goes with one camera URL");
    if (o->host.empty() && o->stream_type != 0)
      return fail("--stream picks a recorder's stream, or with --sub-url one camera's");
    if (o->channels.size() + o->urls.size() > kMostTiles)
      return fail("watch plays at most " + std::to_string(kMostTiles) + " channels and cameras at once");
    return true;
  }
  if (!o->url.empty()) {
    if (!o->host.empty())
      return fail(command + " takes a camera URL or --host, not both (cameras go beside a recorder's --channels)");
    if (o->port != 37777) return fail("the port of a camera goes into its URL");
    if (o->max_width != 0) return fail("--max-picture belongs to a recorder's channel");
    if (o->command == Command::Info && !o->trace.empty()) return fail("--trace belongs to watch");
    if (o->command == Command::Info && (!o->snapshot.empty() || !o->wav.empty() || o->channel != 0))
      return fail("--snapshot, --wav and --channel belong to watch");
    if (o->steps != 1) return fail("--steps belongs to ptz");
    if (o->command != Command::Watch && (o->stream_type != 0 || !o->sub_url.empty()))
      return fail("--stream and --sub-url belong to watch");
    if (o->stream_type > 2) return fail("a camera's --stream is main or sub");
    if (o->sub_stream && o->sub_url.empty())
      return fail("--stream sub needs the camera's --sub-url");
    if (o->channel == 0) o->channel = 1;
    return true;
  }
  if (o->udp || !o->ca_file.empty()) return fail("--udp and --ca-file belong to a camera URL");
  if (!o->sub_url.empty()) return fail("--sub-url belongs to a camera URL");
  if (o->stream_type != 0 && o->command != Command::Watch) return fail("--stream belongs to watch");

  const bool device = o->command != Command::Play;
  if (device) {
    if (o->host.empty()) return fail(command + " needs --host");
    if (o->user.empty()) return fail(command + " needs --user");
  }
  if (!o->channels.empty()) {
    if (o->command != Command::Watch) return fail("--channels belongs to watch");
    if (o->channel != 0) return fail("watch takes --channel or --channels, not both");
    if (!o->snapshot.empty() || !o->record.empty() || !o->trace.empty() || !o->pictures.empty())
      return fail("--snapshot, --record, --trace and --pictures watch one --channel");
  } else if ((o->command == Command::Watch || o->command == Command::Ptz) && o->channel == 0) {
    return fail(command + " needs --channel");
  }
  if (o->command != Command::Watch && (!o->wav.empty() || !o->record.empty()))
    return fail("--wav and --record belong to watch");
  if (o->command != Command::Watch && !o->trace.empty()) return fail("--trace belongs to watch");
  if (o->command != Command::Watch && o->command != Command::Play && !o->snapshot.empty())
    return fail("--snapshot belongs to watch and play");
  if (o->command != Command::Watch && o->command != Command::Play && !o->pictures.empty())
    return fail("--pictures belongs to watch and play");
  if (o->command != Command::Ptz && o->steps != 1) return fail("--steps belongs to ptz");
  if (o->command != Command::Watch && o->command != Command::Play && o->max_width != 0)
    return fail("--max-picture belongs to watch and play");
  return true;
}

bool ParsePictureSize(const std::string& text, int32_t* width, int32_t* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  int32_t w = 0, h = 0;
  if (!ParseInt(text.substr(0, x), 16, 4096, &w) || !ParseInt(text.substr(x + 1), 16, 4096, &h))
    return false;
  *width = w;
  *height = h;
  return true;
}

const char* HelpText() {
  return R"(tarvo-cli: a headless client for networked video recorders and IP cameras.

Usage:
  tarvo-cli info  --host H [--port P] --user U
  tarvo-cli info  URL [--user U] [--udp] [--ca-file FILE]
  tarvo-cli watch --host H [--port P] --user U --channel N [--seconds S]
                  [--stream main|sub|TYPE]
                  [--snapshot FILE.png] [--wav FILE.wav] [--record FILE] [--trace FILE]
                  [--record-format mkv|stream] [--segment S --record FOLDER
                  [--record-max-size SIZE] [--record-max-age S]]
                  [--max-picture WxH] [--pictures FILE.ppm]
  tarvo-cli watch --host H [--port P] --user U --channels LIST [URL...] [--seconds S]
                  [--wav FILE.wav] [--max-picture WxH] [--stream main|sub|TYPE] [--udp]
                  [--ca-file FILE]
  tarvo-cli watch URL URL... [--user U] [--seconds S] [--wav FILE.wav] [--udp] [--ca-file FILE]
  tarvo-cli watch URL [--user U] [--channel N] [--seconds S] [--snapshot FILE.png]
                  [--sub-url URL2 --stream sub]
                  [--wav FILE.wav] [--record FILE ...] [--trace FILE] [--pictures FILE.ppm]
                  [--udp] [--ca-file FILE]
  tarvo-cli ptz   --host H [--port P] --user U --channel N DIRECTION [--steps K]
  tarvo-cli play  FILE [--seconds S] [--snapshot FILE.png] [--max-picture WxH]
                  [--pictures FILE.ppm]
  tarvo-cli --help | --version

Commands:
  info    log in and print the device's type index, channel count and family
  watch   play channel N (counting from 1) and print the status line once a second;
          a dropped connection is restored by logging in again. Ends after S seconds
          or on Ctrl-C. --snapshot writes the last picture shown, --wav the sound
          (begun again when the stream restarts after a re-login), --record the
          channel as a Matroska file (.mkv, which every player opens; --record-format
          stream: the bytes as received, which play reads), --trace one line per picture shown: its
          CLOCK_MONOTONIC time in microseconds and its count, --pictures every
          picture shown (as for play).
          --channels plays several channels at once (LIST such as 1,2,3,4 or 1-16,
          up to 16) and prints one line a second with each channel's status (as
          above) and the pictures it showed in that second, such as
          "1: 900Kbps--25F/s, 25 shown | 2: Buffering now..., 0 shown"; a channel
          whose stream is lost or stays quiet for 5 s is opened again
          ("Reconnecting...");
          the sound of the first goes to --wav.
          Cameras by URL go into the same list after the options' channels, or
          several of them alone (at most 16 channels and cameras in all); each
          camera's entry is named by its address ("rtsp://cam/live: 25F/s ..."),
          plays its first picture stream, and heals on its own: while it is away
          its entry says "Reconnecting in N s..." and the others play on. Beside
          a recorder, a camera logs in with the account its URL holds (or none);
          cameras alone share --user and the password unless their URL holds one.
  URL     a camera by URL: rtsp://host[:port]/path or rtsps://host[:port]/path.
          info prints what it offers (codecs, picture size, frame rate, sound);
          watch plays it as a channel (--channel N: its Nth picture stream) and, when
          the camera goes away, opens it again after a pause growing from 1 to 30 s
          ("Reconnecting in N s..."). H.264, H.265 and MJPEG pictures; G.711, AAC and
          Opus sound. RTP comes inside the RTSP connection (--udp: over UDP). rtsps
          checks the camera's certificate against the system's store, or against
          --ca-file FILE (PEM) for a camera with a certificate of its own.
  ptz     one short step per count: up, down, left, right, zoom-in, zoom-out,
          focus-near (focus +), focus-far (focus -), iris-open, iris-close
  play    play a file headless and print the pictures shown, their size and the
          frame rate: a recording (.mkv or .stream), or any container libavformat
          reads (MP4, MOV, MPEG-TS, AVI), through the player's frame input;
          --pictures writes every picture shown, one binary PPM after the other
          (ffmpeg reads them with -f image2pipe -c:v ppm)

Options:
  --host H             address or name of the device
  --port P             TCP port of the device (default 37777)
  --user U             user name of the login
  --password-file F    read the password from the first line of F
  --channel N          channel to watch or steer, counting from 1
  --channels LIST      channels to watch at once, such as 1,2,3,4 or 1-16, with
                       cameras by URL after them (watch)
  --seconds S          watch or play for S seconds (default: until Ctrl-C or the end)
  --snapshot FILE.png  write the last picture shown (watch, play)
  --wav FILE.wav       write the sound (watch)
  --record FILE        record the channel into FILE, a Matroska file unless
                       --record-format stream; with --segment, FILE is a folder (watch)
  --record-format F    mkv (default) or stream: the channel's bytes as received
  --segment S          a new file at the first key frame after every S seconds, named
                       DEVICE_CHANNEL_YYYYmmdd-HHMMSS.mkv in the --record folder
  --record-max-size N  keep the folder's recordings under N bytes (k, M, G), removing
                       the oldest of tarvo's own segment files (with --segment)
  --record-max-age S   remove tarvo's own segment files older than S seconds
  --trace FILE         write the time of every picture shown (watch)
  --pictures FILE.ppm  write every picture shown (watch, play)
  --steps K            pan/tilt/zoom steps to send (ptz, default 1)
  --max-picture WxH    show pictures up to W x H pixels, such as 1920x1080 for a
                       recorder's HD main stream (watch, play; default CIF, the
                       recorders' rule: larger ones get the CIF message)
  --stream S           which stream of the channel to watch: main (the default) or
                       sub, the device's smaller one. A recorder is asked for stream
                       type 1 (main) or 2 (sub) in its channel request; a number from
                       1 to 255 asks for that type. A camera's sub stream is the
                       --sub-url one (watch)
  --sub-url URL2       the camera's sub stream, a second URL with the same user and
                       password (watch URL)
  --udp                RTP over UDP (camera URLs)
  --ca-file FILE       trust this certificate for rtsps (camera URLs)
  -h, --help           print this text
  --version            print the version

Password:
  The password never goes on the command line. It comes from the first line of
  --password-file F when given, else from the environment variable TARVO_PASSWORD,
  else from a prompt on the terminal, without echo. A camera URL is opened without
  a password unless --user, --password-file or TARVO_PASSWORD gives one; a password
  written inside the URL (rtsp://user:password@host/path) works, but other users
  can read it in the process list, so tarvo-cli warns, hides it from the list as soon
  as it starts, and never prints, logs or stores it.

Exit codes:
  0  done
  1  the device or a file failed (no stream, no picture to write, file not readable;
     a camera: no stream at that path, an answer that is not RTSP)
  2  bad command line
  3  the login was refused or the device could not be reached (a camera: wrong or
     missing password, nothing listening, no answer, certificate not trusted)
  In a list of several channels and cameras only the recorder's first login ends the
  program; a camera that fails is told on standard error and tried again.
)";
}

}  // namespace cli
