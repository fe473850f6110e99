// Reads a PNG back for checks on snapshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool ReadPng(const std::string& path, Image* image);
// Share of pixels that are not near black, 0..1.
double LitShare(const Image& image);

}  // namespace clitest
