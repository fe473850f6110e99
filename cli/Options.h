// The command line of tarvo-cli.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

enum class Command { None, Help, Version, Info, Watch, Ptz, Play };

// Exit codes, also listed by --help.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,      // the device or a file let us down
  kExitUsage = 2,       // bad command line
  kExitLoginFailed = 3, // the device refused the login or could not be reached
};

struct Options {
  Command command = Command::None;
  std::string host;
  int32_t port = 37777;
  std::string user;
  std::string password_file;
  int32_t channel = 0;  // 1-based as the channel list shows it; 0 = not given
  std::vector<int32_t> channels;  // watch --channels: several at once, 1-based
  double seconds = 0;   // 0: until Ctrl-C (watch) or the end of the file (play)
  std::string snapshot;
  std::string wav;
  std::string record;         // a file, or with --segment a folder
  bool record_stream = false;  // --record-format stream: the bytes as received
  int32_t segment = 0;         // seconds; 0: one file
  uint64_t record_max_size = 0;  // bytes of the folder's recordings; 0: no cap
  int64_t record_max_age = 0;    // seconds; 0: no cap
  std::string trace;  // watch: present times of the pictures
  int32_t ptz_command = -1;
  int32_t steps = 1;
  std::string file;  // play
  std::string pictures;  // play: every picture shown, as PPM images one after the other
  // --max-picture: key frames above width x height pixels are not shown; 0 x 0 the
  // recorders' CIF rule (watch, play).
  int32_t max_width = 0, max_height = 0;
  // A camera by URL (info, watch): rtsp://host[:port]/path or rtsps://...
  std::string url;
  bool udp = false;      // RTP over UDP instead of inside the RTSP connection
  // watch --stream: the channel's sub stream instead of its main one; for a recorder also
  // the stream type asked for (main 1, sub 2, or the number given; 0: not given, 1).
  bool sub_stream = false;
  int32_t stream_type = 0;
  std::string sub_url;   // a camera's sub stream, for --stream sub
  std::string ca_file;   // rtsps: the certificate to trust instead of the system's store
  // watch: cameras by URL played at once, beside the --channels of a recorder or alone;
  // each heals on its own.
  std::vector<std::string> urls;
};

// Channels and cameras one watch plays at once.
constexpr size_t kMostTiles = 16;

// "1920x1080": sides from 16 to 4096. False for anything else.
bool ParsePictureSize(const std::string& text, int32_t* width, int32_t* height);

// False with a message for the user on a bad command line.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);
const char* HelpText();

// "1,2,3,4" or "1-16" (and both mixed): distinct channels from 1 to 256 in the order given,
// at most 16 of them. False for anything else.
bool ParseChannelList(const std::string& text, std::vector<int32_t>* channels);

// The device command of a pan/tilt/zoom word ("up", "zoom-in", ...), or -1.
int32_t PtzCommandOf(const std::string& word);

}  // namespace cli
