// Command line of tarvo-devsim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/devsim/Protocol.h"

namespace devsim {

enum class VideoCodec { kH264, kMpeg4, kH265 };
enum class AudioCodec { kNone, kAlaw, kUlaw, kPcm8 };
enum class StreamFormat { kZkav, kStartCode };
// kSync: silence with a short 1 kHz beep every 2 s, and a white picture at the same
// capture time, for measuring how far sound and picture drift apart on the way.
enum class Sound { kMelody, kTone, kSync };

// One packet a client does not expect, sent once per connection of a role.
enum class InjectKind {
  kOversize,    // a header announcing a body above the limit, then a few bytes
  kUnknown,     // a command code the protocol does not have
  kLoginReply,  // a login reply nobody asked for
  kMedia,       // a media packet: on a control connection, or for another channel
};

struct Injection {
  bool media = false;  // which connections: media or control
  InjectKind kind = InjectKind::kUnknown;
  double after = 0;  // seconds after the login or the binding
};

struct ChannelSettings {
  VideoCodec codec = VideoCodec::kH264;
  bool high = false;  // H.264 in the High profile (as cameras' x264 sends), not Baseline
  int width = 352;
  int height = 288;
  int fps = 25;
  int gop = 50;
  int bitrate = 1000000;
  AudioCodec audio = AudioCodec::kAlaw;
  Sound sound = Sound::kMelody;
  StreamFormat format = StreamFormat::kZkav;
  // A prepared file streamed instead of generated content, at rate bytes per second.
  std::string source;
  int source_rate = 64000;
};

struct Config {
  uint16_t port = 37777;
  int channels = 4;
  int type_code = 0;
  std::string family_name = "DEVSIM";
  std::vector<Credentials> accounts;
  int refuse_reason = -1;
  // Login reply bytes 1, 3, 11, 28 and 31 (index = offset).
  uint8_t reply_byte[32] = {};
  bool no_login_reply = false;
  bool drop_by_reset = false;          // the drops above end with a reset, not a close
  std::string listen_address = "127.0.0.1";  // dotted IPv4 the listeners bind to
  bool ack_keepalive = false;
  bool delayed_ack = false;  // acknowledge late, as embedded TCP stacks do
  std::vector<ChannelSettings> channel;  // index = 0-based channel
  uint32_t chunk_min = 0;                // 0: whole frames
  uint32_t chunk_max = 0;
  double drop_control_after = -1;
  double drop_media_after = -1;
  double stall_after = -1;
  double stall_media_after = -1;  // media connections only; control ones go on
  bool no_bind_reply = false;     // bindings are taken in and never answered
  double stall_for = -1;  // -1: a stall lasts until the connection ends
  double garbage_rate = 0;
  std::vector<Injection> injections;
  // Raw elementary video of one channel over plain TCP, for players that read that.
  bool raw = false;
  uint16_t raw_port = 0;  // 0: a free one
  int raw_channel = 0;    // 0-based
  // Streams join a loop that runs all the time, as a camera's encoder does, instead of
  // starting on a key frame.
  bool join_live = false;
  // The sub stream (stream type 2) of every generated channel at this size, else 0 x 0:
  // every stream type gets the channel's one stream.
  int sub_width = 0, sub_height = 0;
  std::string log_path;
  std::string cache_dir;
  uint64_t seed = 0;  // 0: random
  bool help = false;
};

// False with a message for the user on a bad command line.
bool ParseOptions(const std::vector<std::string>& args, Config* config, std::string* error);
const char* HelpText();

std::string CodecName(VideoCodec codec);
std::string AudioName(AudioCodec audio);

}  // namespace devsim
