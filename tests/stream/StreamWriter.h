// Writes the stream formats the parser reads, from frames the tests choose, and feeds
// streams through a parser. Independent of the splitters' own code.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "player/stream/StreamParser.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;

void PutLe16(Bytes& b, uint32_t v);
void PutLe32(Bytes& b, uint32_t v);
void PutBe16(Bytes& b, uint32_t v);
void Append(Bytes& b, const Bytes& more);
Bytes Pattern(size_t n, uint32_t seed);

// ---- ZKAV ----
struct Zkav {
  uint8_t type = 0xFD;
  uint8_t subtype = 0;
  uint32_t sequence = 1;
  uint32_t packed_time = 0;
  Bytes extension;
  Bytes payload;
  bool bad_checksum = false;
  int64_t total_override = -1;  // a total length field that lies
};
Bytes ZkavFrame(const Zkav& z);
// Picture description: layout 0 = 80 then 81, 1 = 82 then 81, 2 = 81 then 80, 3 = 81 then 82.
Bytes ZkavPictureExt(uint32_t width, uint32_t height, uint8_t codec_byte, uint8_t rate, int layout = 0);
Bytes ZkavAudioExt(uint8_t channels, uint8_t codec, uint8_t rate_code);
uint32_t PackTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second);

// ---- start-code stream ----
Bytes StartKey(uint8_t code, uint8_t rate, uint32_t width, uint32_t height, const Bytes& payload,
               uint8_t counter, uint32_t packed_time = 0);
Bytes StartPredicted(uint8_t code, const Bytes& payload, uint8_t counter);
Bytes StartAudio(uint8_t codec, uint8_t rate_code, const Bytes& payload);

// ---- packet stream ----
Bytes PacketVideo(uint8_t rate, uint32_t width, uint32_t height, uint32_t sequence, const uint8_t* payload1024);
Bytes PacketAudio(uint8_t codec, uint8_t rate_code, const Bytes& payload);

// ---- program stream ----
// One pack with its media packet; a system header ahead marks a key picture.
Bytes PsPack(uint8_t stream_id, const Bytes& payload, bool system_header, uint8_t header_data = 5);
// A picture too large for one packet, as the run of packets that carries it.
Bytes PsLongPicture(const Bytes& picture, bool key);

// ---- ASF ----
struct AsfUnit {
  uint32_t stream;
  Bytes data;
};
// Header object (file properties first, then the stream properties of the video and the
// audio stream), data object, and data packets. multiple: several payloads per packet.
// sound_inside_video: as muxers interleave by time, a sound unit goes out between the
// first and the second piece of the video unit before it.
Bytes AsfFile(uint32_t packet_size, uint32_t video_stream, uint32_t audio_stream,
              const std::vector<AsfUnit>& units, bool multiple, bool sound_inside_video = false);

// ---- media made by ffmpeg at build time ----
struct Packet {
  uint32_t pos;
  uint32_t size;
  bool key;
};
Bytes ReadFile(const std::string& path);
std::string MediaPath(const std::string& name);
std::vector<Packet> ReadPackets(const std::string& csv_path);
// The coded pictures of a clip, cut where ffprobe says they are.
std::vector<Bytes> Pictures(const std::string& name, std::vector<bool>* keys = nullptr);

// ---- feeding ----
struct Cut {
  uint32_t frame_type, video_kind, codec, width, height, frame_rate;
  uint32_t channels, bits_per_sample, sample_rate;
  uint32_t total_length, payload_length;
  Bytes payload;
  bool operator==(const Cut&) const = default;
};
void PrintTo(const Cut& c, std::ostream* os);
// Feeds the stream and collects every frame. chunk_seed 0: one Input with everything;
// otherwise a first 2048-byte chunk (recognition needs a whole header) and then seeded
// random sizes from 1 byte to 64 KB.
std::vector<Cut> FeedAll(const Bytes& stream, uint32_t chunk_seed = 0, StreamFormat* format = nullptr);
// As the player feeds: fixed blocks.
std::vector<Cut> FeedBlocks(const Bytes& stream, uint32_t block, StreamFormat* format = nullptr);

}  // namespace streamtest
