/*
 * Checks two windows that take bottom-up BGR pictures through Present: one saves its latest
 * picture as a PNG, the other keeps pictures in memory. Both tests use the same generated picture
 * with padded rows. The PNG is read back through libpng and compared with the source pixel by
 * pixel, so a flipped image, swapped colours or a misread stride shows up.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/MemoryVideoWindow.h"
#include "platform/PngVideoWindow.h"

namespace {

// Reads an 8-bit RGB PNG top-down.
bool ReadPng(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Must be set between the two libpng calls: it selects the conversion on read and the buffer
  // size computed next.
  image.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) return false;
  *w = static_cast<int>(image.width);
  *h = static_cast<int>(image.height);
  return true;
}

// A 5 x 3 bottom-up BGR picture with padded rows, each pixel different.
std::vector<uint8_t> Picture(int w, int h, int stride) {
  std::vector<uint8_t> p(static_cast<size_t>(stride) * h, 0xCC);
  // At 5 x 3 the largest value is 2 * 50 + 4 * 10 + 2 = 142, so nothing wraps and no two colour
  // bytes are equal.
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p[r * stride + 3 * x + c] = static_cast<uint8_t>(r * 50 + x * 10 + c);
  return p;
}

TEST(PngVideoWindow, SnapshotIsTheLatestPictureUpright) {
  platform::PngVideoWindow window(240, 320);
  const std::string path = std::string(TARVO_BINARY_DIR) + "/tests/player/snapshot.png";
  std::remove(path.c_str());
  EXPECT_FALSE(window.SaveSnapshot(path));  // nothing shown yet
  const int w = 5, h = 3, stride = 16;
  // An all-zero picture goes first, so a snapshot that kept the first picture would fail the
  // comparison.
  const auto first = std::vector<uint8_t>(static_cast<size_t>(stride) * h, 0);
  window.Present(first.data(), w, h, stride);
  const auto pic = Picture(w, h, stride);
  window.Present(pic.data(), w, h, stride);
  EXPECT_EQ(window.PresentCount(), 2u);
  ASSERT_TRUE(window.SaveSnapshot(path));
  int pw = 0, ph = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadPng(path, &pw, &ph, &rgb));
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      // Top row of the file is the last row in memory; RGB is BGR reversed.
      const uint8_t* src = pic.data() + (h - 1 - r) * stride + 3 * x;
      const uint8_t* dst = rgb.data() + (r * w + x) * 3;
      EXPECT_EQ(dst[0], src[2]);
      EXPECT_EQ(dst[1], src[1]);
      EXPECT_EQ(dst[2], src[0]);
    }
  EXPECT_FALSE(platform::WritePngFromBgrBottomUp("/nonexistent-dir/x.png", pic.data(), w, h, stride));
}

TEST(MemoryVideoWindow, KeepsTheFirstPicturesAndCountsTheRest) {
  platform::MemoryVideoWindow window(352, 288, 2);
  const auto pic = Picture(5, 3, 16);
  for (int i = 0; i < 5; ++i) window.Present(pic.data(), 5, 3, 16);
  window.Present(pic.data(), 5, 3, 14);  // a stride too short for the width is ignored
  EXPECT_EQ(window.PresentCount(), 5u);
  EXPECT_EQ(window.KeptPictures().size(), 2u);
  // The comparison includes the 0xCC padding byte that ends each 16-byte row.
  EXPECT_EQ(window.LastPicture().bgr, pic);
  EXPECT_EQ(window.PresentTicks().size(), 5u);
}

}  // namespace
