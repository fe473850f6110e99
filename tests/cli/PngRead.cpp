/*
 * Decodes a PNG file into packed 8-bit RGB with libpng's simplified API and measures how much of
 * such a picture is brighter than near black, so that a test can tell a real snapshot from a blank
 * one.
 */
#include "PngRead.h"

#include <png.h>

#include <cstring>

namespace clitest {

bool ReadPng(const std::string& path, Image* image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
  png.format = PNG_FORMAT_RGB;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  return true;
}

// The three channels are summed: 24+24+24 = 72 is still dark, 25+24+24 = 73 is lit.
double LitShare(const Image& image) {
  if (image.rgb.empty()) return 0;
  size_t lit = 0;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3)
    if (image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2] > 3 * 24) ++lit;
  return static_cast<double>(lit) / (image.rgb.size() / 3);
}

}  // namespace clitest
