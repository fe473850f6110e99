// What a recording holds, as a player reads it, for bench/e2e/record.py: one JSON object
// with the container's duration and, per stream, the packets, the frames decoded, the
// refused ones, the first and last time, and the sync marks (white pictures, beeps).
#include <cstdio>
#include <string>

#include "tests/support/MediaTools.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_record_probe FILE\n");
    return 2;
  }
  const mediatest::MediaReport r = mediatest::Probe(argv[1], true);
  if (!r.opened) {
    std::printf("{\"opened\": false, \"error\": \"%s\"}\n", r.error.c_str());
    return 1;
  }
  std::printf("{\"opened\": true, \"format\": \"%s\", \"duration\": %.6f, \"log_errors\": %d, \"streams\": [",
              r.format.c_str(), r.duration, r.log_errors);
  for (size_t i = 0; i < r.streams.size(); ++i) {
    const auto& s = r.streams[i];
    std::printf("%s{\"type\": \"%s\", \"codec\": \"%s\", \"packets\": %d, \"decoded\": %d, \"errors\": %d, "
                "\"first\": %.6f, \"last\": %.6f, \"first_key\": %s, \"marks\": [",
                i ? ", " : "", s.type.c_str(), s.codec.c_str(), s.packets, s.decoded, s.errors, s.first,
                s.last, s.first_key ? "true" : "false");
    for (size_t k = 0; k < s.marks.size(); ++k) std::printf("%s%.6f", k ? ", " : "", s.marks[k]);
    std::printf("]}");
  }
  std::printf("]}\n");
  return 0;
}
