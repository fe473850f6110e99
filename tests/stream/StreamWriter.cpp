/*
 * Writes small streams in each container format byte by byte, cuts real clips into pictures, and
 * runs streams through a StreamParser. The writers return plain byte vectors that tests can join
 * or patch at known offsets, so a changed header layout also affects tests that overwrite single
 * bytes. The feeding functions drain the parser after each Input and turn its records into Cuts,
 * which own their payload and can be compared after the chunk is gone. Random content and chunk
 * sizes come from fixed seeds, so a failing run can be repeated.
 */
#include "tests/stream/StreamWriter.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace streamtest {

// Writes the low 16 bits, low byte first, and drops the rest: 0x12345 goes out as 45 23.
void PutLe16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void PutLe32(Bytes& b, uint32_t v) {
  PutLe16(b, v & 0xFFFF);
  PutLe16(b, v >> 16);
}
void PutBe16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// The same seed and length give the same bytes on each run, so a test can build its expected
// payload again instead of keeping it.
Bytes Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // Never 00 00 01 or a magic by chance: bytes from 0x20 to 0x7F, no 'Z'.
  for (auto& c : b) {
    c = uint8_t(0x20 + rng() % 0x60);
    if (c == 'Z') c = 'z';
  }
  return b;
}

// Six bits each for second and minute, five for hour and day, four for month, and the year from
// 2000 in the top six, so 2000 to 2063 fit. Nothing is masked: a value out of range spills into
// the next field. 2030-01-02 03:04:05 gives 0x78443105.
uint32_t PackTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
  return second | (minute << 6) | (hour << 12) | (day << 17) | (month << 22) | ((year - 2000) << 26);
}

Bytes ZkavFrame(const Zkav& z) {
  Bytes b = {'Z', 'K', 'A', 'V', z.type, z.subtype, 0, 0};
  PutLe32(b, z.sequence);
  // 24 header bytes and the 8-byte trailer count too: an 8-byte extension and a 64-byte payload
  // make 104.
  const uint32_t total = uint32_t(24 + z.extension.size() + z.payload.size() + 8);
  // A negative override means the true total; zero or more is written as it is, to announce a
  // wrong length.
  PutLe32(b, z.total_override >= 0 ? uint32_t(z.total_override) : total);
  PutLe32(b, z.packed_time);
  PutLe16(b, 0);
  // One byte holds the extension's size, so it can be 255 bytes at most.
  b.push_back(uint8_t(z.extension.size()));
  // The checksum is the sum, modulo 256, of the 23 header bytes before it. It must be taken once
  // they are all in place; a field changed later makes it wrong. Adding 1 can never give the right
  // value again.
  uint32_t sum = 0;
  for (uint8_t c : b) sum += c;
  b.push_back(uint8_t(sum + (z.bad_checksum ? 1 : 0)));
  Append(b, z.extension);
  Append(b, z.payload);
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(0xA0 + i));
  return b;
}

// Layouts 0 and 2 use the small size block, 1 and the default the large one; from 2 on the coding
// block comes first. The small block keeps each side divided by 8 in one byte, 352x288 as 44 and
// 36, so it reaches 2040 and loses remainders. The large block keeps 16-bit pixels.
Bytes ZkavPictureExt(uint32_t width, uint32_t height, uint8_t codec_byte, uint8_t rate, int layout) {
  const Bytes small = {0x80, 0, uint8_t(width / 8), uint8_t(height / 8)};
  Bytes large = {0x82, 0, 0, 0};
  PutLe16(large, width);
  PutLe16(large, height);
  const Bytes coding = {0x81, 0, codec_byte, rate};
  Bytes e;
  switch (layout) {
    case 0: Append(e, small); Append(e, coding); break;
    case 1: Append(e, large); Append(e, coding); break;
    case 2: Append(e, coding); Append(e, small); break;
    default: Append(e, coding); Append(e, large); break;
  }
  return e;
}

Bytes ZkavAudioExt(uint8_t channels, uint8_t codec, uint8_t rate_code) { return {0x83, channels, codec, rate_code}; }

// The header is 16 bytes, with the 24-bit payload length at offsets 12 to 14, low byte first, and
// the counter at 15. The rate shares its byte with the bit 0x20, so it must stay below 32: 25 is
// written as 0x39. Sides are stored divided by 8, so a width of 100 goes out as 12, which reads
// back as 96.
Bytes StartKey(uint8_t code, uint8_t rate, uint32_t width, uint32_t height, const Bytes& payload,
               uint8_t counter, uint32_t packed_time) {
  Bytes b = {0, 0, 1, code, 0x11, uint8_t(rate | 0x20), uint8_t(width / 8), uint8_t(height / 8)};
  PutLe32(b, packed_time);
  b.push_back(uint8_t(payload.size()));
  b.push_back(uint8_t(payload.size() >> 8));
  b.push_back(uint8_t(payload.size() >> 16));
  b.push_back(counter);
  Append(b, payload);
  return b;
}

// An 8-byte header: the length moves up to offset 4 and the counter to 7.
Bytes StartPredicted(uint8_t code, const Bytes& payload, uint8_t counter) {
  Bytes b = {0, 0, 1, code, uint8_t(payload.size()), uint8_t(payload.size() >> 8),
             uint8_t(payload.size() >> 16), counter};
  Append(b, payload);
  return b;
}

// The length field has 16 bits here, so the payload must stay below 65536 bytes.
Bytes StartAudio(uint8_t codec, uint8_t rate_code, const Bytes& payload) {
  Bytes b = {0, 0, 1, 0xF0, codec, rate_code};
  PutLe16(b, uint32_t(payload.size()));
  Append(b, payload);
  return b;
}

// There is no length field: each unit is 16 header bytes and exactly 1024 of payload, which the
// caller must provide. sequence is the only field that tells the pieces of a picture apart.
Bytes PacketVideo(uint8_t rate, uint32_t width, uint32_t height, uint32_t sequence, const uint8_t* payload1024) {
  Bytes b = {0, 0, 1, 0xF2, 0, uint8_t(rate << 3)};
  // Sides are kept in units of 16 pixels, the width from bit 3 and the height from bit 9. 352x288
  // gives 22 and 18, so 176 + 9216 = 0x24B0. A width above 1008 would run into the height's bits.
  PutLe16(b, ((width / 16) << 3) | ((height / 16) << 9));
  PutLe32(b, 0);
  PutLe32(b, sequence);
  b.insert(b.end(), payload1024, payload1024 + 1024);
  return b;
}

// Starts like StartAudio, but eight zero bytes stretch the header to 16.
Bytes PacketAudio(uint8_t codec, uint8_t rate_code, const Bytes& payload) {
  Bytes b = {0, 0, 1, 0xF0, codec, rate_code};
  PutLe16(b, uint32_t(payload.size()));
  PutLe32(b, 0);
  PutLe32(b, 0);
  Append(b, payload);
  return b;
}

namespace {

Bytes PackHeader() {
  // MPEG-2 pack header, no stuffing.
  return {0, 0, 1, 0xBA, 0x44, 0, 0x04, 0, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

Bytes SystemHeader() {
  Bytes b = {0, 0, 1, 0xBB};
  const Bytes body = {0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20};
  // The length counts only what follows it, 12 bytes, so the whole header takes 18.
  PutBe16(b, uint32_t(body.size()));
  Append(b, body);
  return b;
}

// The length covers the three flag bytes, the header data and the payload. It has 16 bits, so n
// may be at most 65532 - header_data. From five bytes of header data on, the flags announce a time
// stamp, which starts with 0x21; with fewer, the bytes are only 0xFF filling.
Bytes Pes(uint8_t stream_id, const uint8_t* data, size_t n, uint8_t header_data) {
  Bytes b = {0, 0, 1, stream_id};
  PutBe16(b, uint32_t(3 + header_data + n));
  b.push_back(0x80);
  b.push_back(header_data >= 5 ? 0x80 : 0x00);
  b.push_back(header_data);
  for (uint8_t i = 0; i < header_data; ++i) b.push_back(i == 0 && header_data >= 5 ? 0x21 : 0xFF);
  b.insert(b.end(), data, data + n);
  return b;
}

}  // namespace

// The payload goes into a single packet and has to fit its 16-bit length; PsLongPicture splits
// larger pictures.
Bytes PsPack(uint8_t stream_id, const Bytes& payload, bool system_header, uint8_t header_data) {
  Bytes b = PackHeader();
  if (system_header) Append(b, SystemHeader());
  Append(b, Pes(stream_id, payload.data(), payload.size(), header_data));
  return b;
}

Bytes PsLongPicture(const Bytes& picture, bool key) {
  // First packet: 65529 - header data bytes; then 65510-byte pieces; a shorter last one.
  constexpr uint8_t kHeaderData = 5;
  constexpr size_t kFirst = 65529 - kHeaderData;
  constexpr size_t kMiddle = 65510;
  Bytes b = PackHeader();
  // Only a key picture gets a system header, and only in front of its first packet.
  if (key) Append(b, SystemHeader());
  // A picture of up to 65524 bytes fits the first packet, and the loop below never runs.
  size_t at = std::min(kFirst, picture.size());
  Append(b, Pes(0xE0, picture.data(), at, kHeaderData));
  while (at < picture.size()) {
    size_t n = std::min(kMiddle, picture.size() - at);
    // With exactly 65510 bytes left, this sends 65509 and then a last piece of one byte.
    if (n == kMiddle && at + n == picture.size()) --n;  // the last piece must not look like a middle one
    Append(b, PackHeader());
    Append(b, Pes(0xE0, picture.data() + at, n, 0));
    at += n;
  }
  return b;
}

namespace {

// These tables are in stream order, since PutGuid copies them without swapping. The header and
// data identifiers differ only in their first byte.
const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfFileProps[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfStreamProps[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfVideo[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                               0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kAsfAudio[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                               0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

void PutGuid(Bytes& b, const uint8_t* g) { b.insert(b.end(), g, g + 16); }
void PutLe64(Bytes& b, uint64_t v) {
  PutLe32(b, uint32_t(v));
  PutLe32(b, uint32_t(v >> 32));
}

Bytes StreamProps(const uint8_t* type, uint32_t number) {
  Bytes b;
  PutGuid(b, kAsfStreamProps);
  // The size counts the whole object: 24 bytes of identifier and size, then 54 of fields. Adding a
  // field means raising it.
  PutLe64(b, 78);
  PutGuid(b, type);
  Bytes none(16, 0);
  Append(b, none);   // error correction type
  PutLe64(b, 0);     // time offset
  PutLe32(b, 0);     // data of the stream type
  PutLe32(b, 0);     // error correction data
  PutLe16(b, number);
  PutLe32(b, 0);
  return b;
}

// data points into the caller's AsfUnit, so the units must outlive the pieces. offset and
// object_size are repeated in each payload header so that the object can be put together again.
struct Piece {
  uint32_t stream;
  uint32_t object;
  uint32_t offset;
  uint32_t object_size;
  const uint8_t* data;
  size_t n;
};

}  // namespace

// Writes the header objects, then the data object's head, then packets of exactly packet_size
// bytes. If units holds data, packet_size must exceed the headers of one payload: 28 bytes in
// single form, 31 in multiple. Without units no packet is written, and smaller sizes only end up
// in the header.
Bytes AsfFile(uint32_t packet_size, uint32_t video_stream, uint32_t audio_stream,
              const std::vector<AsfUnit>& units, bool multiple, bool sound_inside_video) {
  Bytes objects;
  {
    Bytes fp;
    PutGuid(fp, kAsfFileProps);
    PutLe64(fp, 104);
    Append(fp, Bytes(16, 0x11));  // file id
    PutLe64(fp, 0);               // file size
    PutLe64(fp, 0);               // creation date
    PutLe64(fp, 0);               // packets
    PutLe64(fp, 0);               // play duration
    PutLe64(fp, 0);               // send duration
    PutLe64(fp, 0);               // preroll
    PutLe32(fp, 1);               // flags: broadcast
    // The same size goes in as minimum and maximum, which declares the packets to be of fixed
    // length.
    PutLe32(fp, packet_size);
    PutLe32(fp, packet_size);
    PutLe32(fp, 2000000);
    Append(objects, fp);
  }
  Append(objects, StreamProps(kAsfVideo, video_stream));
  Append(objects, StreamProps(kAsfAudio, audio_stream));
  Bytes b;
  PutGuid(b, kAsfHeader);
  // The objects are built first because their size is needed here: 104 + 78 + 78 is 260, plus the
  // 30 bytes of this header. The data object's head adds 50, so the first packet starts at 340.
  PutLe64(b, 30 + objects.size());
  PutLe32(b, 3);
  b.push_back(1);
  b.push_back(2);
  Append(b, objects);
  PutGuid(b, kAsfData);
  PutLe64(b, 0);
  Append(b, Bytes(16, 0x11));
  PutLe64(b, 0);
  b.push_back(1);
  b.push_back(1);

  // Header sizes: 82 00 00, flags, property flags, padding word, send time, duration.
  constexpr size_t kPacketHeader = 3 + 2 + 2 + 4 + 2;
  constexpr size_t kPayloadHeader = 1 + 1 + 4 + 1 + 8;  // stream, object, offset, replicated
  std::vector<Piece> pieces;
  uint32_t object = 0;
  const size_t room_single = packet_size - kPacketHeader - kPayloadHeader;
  const size_t room_multiple = packet_size - kPacketHeader - 1 - kPayloadHeader - 2;
  // Bytes of an object that fit one packet: for a packet size of 512, 484 in single form and 481
  // in multiple.
  const size_t room = multiple ? room_multiple : room_single;
  size_t last_video_second = 0;  // where the last video unit's second piece is, or 0
  for (const AsfUnit& u : units) {
    std::vector<Piece> mine;
    for (size_t at = 0; at < u.data.size(); at += room) {
      const size_t n = std::min(room, u.data.size() - at);
      mine.push_back({u.stream, object, uint32_t(at), uint32_t(u.data.size()), u.data.data() + at, n});
    }
    ++object;
    if (u.stream == video_stream) {
      // Taken before the insert, so size() + 1 is the index the second piece is about to get. A
      // picture in one piece has no inside, hence 0.
      last_video_second = mine.size() > 1 ? pieces.size() + 1 : 0;
      pieces.insert(pieces.end(), mine.begin(), mine.end());
    } else if (sound_inside_video && last_video_second) {
      pieces.insert(pieces.begin() + last_video_second, mine.begin(), mine.end());
      // Moves past the inserted sound, so several sounds keep their order: V0 A0 A1 V1.
      last_video_second += mine.size();
    } else {
      pieces.insert(pieces.end(), mine.begin(), mine.end());
    }
  }
  size_t i = 0;
  while (i < pieces.size()) {
    std::vector<const Piece*> in_packet;
    size_t used = kPacketHeader + (multiple ? 1 : 0);
    while (i < pieces.size()) {
      const size_t need = kPayloadHeader + (multiple ? 2 : 0) + pieces[i].n;
      // A full piece just fits an empty packet, so the first one is always taken. If it were not,
      // i would stand still and the outer loop would never end.
      if (used + need > packet_size || (!multiple && !in_packet.empty())) break;
      used += need;
      in_packet.push_back(&pieces[i++]);
      // The payload count shares its byte with the bit 0x80 and has six bits, so 63 is the most it
      // can say.
      if (in_packet.size() == 63) break;
    }
    // The packet states how many filler bytes end it. A single 40-byte piece in a 512-byte packet
    // uses 13 + 15 + 40 = 68, so 444 is written.
    const size_t padding = packet_size - used;
    Bytes p = {0x82, 0, 0, uint8_t(multiple ? 0x11 : 0x10), 0x5D};
    PutLe16(p, uint32_t(padding));
    PutLe32(p, 0);
    PutLe16(p, 0);
    if (multiple) p.push_back(uint8_t(0x80 | in_packet.size()));
    for (const Piece* pc : in_packet) {
      p.push_back(uint8_t(pc->stream | 0x80));
      // One byte, so object numbers start again at 0 after 255.
      p.push_back(uint8_t(pc->object));
      PutLe32(p, pc->offset);
      p.push_back(8);
      PutLe32(p, pc->object_size);
      PutLe32(p, 0);
      // In single form no length is written; the payload ends where the padding begins.
      if (multiple) PutLe16(p, uint32_t(pc->n));
      p.insert(p.end(), pc->data, pc->data + pc->n);
    }
    p.resize(packet_size, 0);
    Append(b, p);
  }
  return b;
}

// A file that cannot be opened gives an empty result, not an error, so a test should check that it
// got data.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string MediaPath(const std::string& name) { return std::string(TARVO_BINARY_DIR) + "/tests/stream/media/" + name; }

// Each line is size, position, flags, while Packet takes the position first: "1200,48,K__" becomes
// {48, 1200, true}. Lines lacking one of the two numbers are skipped; text in their place makes
// stoul throw.
std::vector<Packet> ReadPackets(const std::string& csv_path) {
  std::ifstream in(csv_path);
  std::vector<Packet> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string size, pos, flags;
    std::getline(s, size, ',');
    std::getline(s, pos, ',');
    std::getline(s, flags, ',');
    if (size.empty() || pos.empty()) continue;
    out.push_back({uint32_t(std::stoul(pos)), uint32_t(std::stoul(size)), flags.find('K') != std::string::npos});
  }
  return out;
}

std::vector<Bytes> Pictures(const std::string& name, std::vector<bool>* keys) {
  const Bytes clip = ReadFile(MediaPath(name));
  std::vector<Bytes> out;
  for (const Packet& p : ReadPackets(MediaPath(name + ".csv"))) {
    // Stops at the first packet that reaches past the clip's end. The sum is made in 64 bits, as
    // two large 32-bit values could wrap and pass.
    if (uint64_t(p.pos) + p.size > clip.size()) break;
    out.emplace_back(clip.begin() + p.pos, clip.begin() + p.pos + p.size);
    // Keys are appended without clearing, so the caller must pass an empty vector for indexes to
    // match the pictures.
    if (keys) keys->push_back(p.key);
  }
  return out;
}

// GoogleTest picks this up to print a Cut when a comparison fails. The payload bytes are left out,
// so two cuts that differ only in content print the same.
void PrintTo(const Cut& c, std::ostream* os) {
  *os << "{type " << c.frame_type << " kind " << c.video_kind << " codec " << c.codec << " " << c.width << "x"
      << c.height << "@" << c.frame_rate << " audio " << c.channels << "/" << c.bits_per_sample << "/"
      << c.sample_rate << " total " << c.total_length << " payload " << c.payload_length << "}";
}

namespace {

// Copies the payload, so the Cut stays valid after the chunk and the parser are gone. A damaged
// frame has length 0 and its pointer is not touched.
Cut CutOf(const FrameInfo* f) {
  Cut c{f->frame_type, f->video_kind, f->codec, f->width, f->height, f->frame_rate,
        f->channels, f->bits_per_sample, f->sample_rate, f->total_length, f->payload_length, {}};
  if (f->payload_length) c.payload.assign(f->payload, f->payload + f->payload_length);
  // Fields a frame kind does not set carry whatever came before; compare only what counts.
  if (c.frame_type != kFrameVideo || c.video_kind != kVideoKey) c.width = c.height = c.frame_rate = 0;
  if (c.frame_type != kFrameAudio) c.channels = c.bits_per_sample = c.sample_rate = 0;
  if (c.frame_type != kFrameVideo) c.video_kind = 0;
  return c;
}

// Has to run while the chunk just fed still exists, since a record's payload may point into it.
void Drain(StreamParser& parser, std::vector<Cut>& out) {
  while (const FrameInfo* f = parser.NextFrame()) out.push_back(CutOf(f));
}

}  // namespace

// Seed 0 feeds the whole stream in one Input; any other seed gives a repeatable series of cuts.
// Input's result is not looked at: what counts is the frames that come out and the final format.
std::vector<Cut> FeedAll(const Bytes& stream, uint32_t chunk_seed, StreamFormat* format) {
  std::vector<uint8_t> area(kReassemblyAreaSize);
  StreamParser parser(area.data());
  std::vector<Cut> out;
  if (chunk_seed == 0) {
    parser.Input(stream.data(), uint32_t(stream.size()));
    Drain(parser, out);
  } else {
    std::mt19937 rng(chunk_seed);
    size_t at = 0;
    bool first = true;
    while (at < stream.size()) {
      // After the first chunk, sizes run from 1 to 65536, so cuts can fall inside start codes,
      // headers and payloads alike.
      size_t n = first ? 2048 : 1 + rng() % 65536;
      first = false;
      n = std::min(n, stream.size() - at);
      // A chunk of its own, so a pointer kept past its Input would show up under ASan.
      Bytes chunk(stream.begin() + at, stream.begin() + at + n);
      parser.Input(chunk.data(), uint32_t(n));
      Drain(parser, out);
      at += n;
    }
  }
  if (format) *format = parser.Format();
  return out;
}

// block must not be 0, or the loop would never advance. The last chunk is whatever is left: 5000
// bytes in blocks of 2048 go in as 2048, 2048 and 904.
std::vector<Cut> FeedBlocks(const Bytes& stream, uint32_t block, StreamFormat* format) {
  std::vector<uint8_t> area(kReassemblyAreaSize);
  StreamParser parser(area.data());
  std::vector<Cut> out;
  for (size_t at = 0; at < stream.size(); at += block) {
    const size_t n = std::min<size_t>(block, stream.size() - at);
    Bytes chunk(stream.begin() + at, stream.begin() + at + n);
    parser.Input(chunk.data(), uint32_t(n));
    Drain(parser, out);
  }
  if (format) *format = parser.Format();
  return out;
}

}  // namespace streamtest
