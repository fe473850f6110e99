// The present-time trace of tarvo-cli watch: every picture still reaches the window, and
// each gets one whole line with a CLOCK_MONOTONIC time and its count.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/PresentTrace.h"

namespace {

// Stands in for the real window and only counts. Its fixed answers, 320x240 and not visible, let
// the test see that the trace passes on what the window says.
class CountingSink : public platform::VideoWindow {
 public:
  void ClientSize(int* width, int* height) const override {
    *width = 320;
    *height = 240;
  }
  bool Visible() const override { return false; }
  void Present(const uint8_t*, int width, int, int) override {
    ++count;
    last_width = width;
  }
  int count = 0;
  int last_width = 0;
};

// Whole microseconds, rounded down: 2 s and 1500 ns give 2000001.
int64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TEST(PresentTrace, OneLinePerPictureInTheMonotonicClock) {
  const std::string path = ::testing::TempDir() + "/trace-" + std::to_string(getpid()) + ".txt";
  CountingSink sink;
  const int64_t before = MonotonicUs();
  {
    // The trace is destroyed at the end of this block, so the file is read back only after its
    // writer is gone.
    cli::PresentTrace trace(&sink);
    ASSERT_TRUE(trace.Open(path));
    int w = 0, h = 0;
    trace.ClientSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_FALSE(trace.Visible());
    const uint8_t pixel[4] = {};
    for (int i = 0; i < 3; ++i) trace.Present(pixel, 1, 1, 4);
  }
  const int64_t after = MonotonicUs();
  EXPECT_EQ(sink.count, 3);
  EXPECT_EQ(sink.last_width, 1);

  std::ifstream in(path);
  std::vector<std::pair<int64_t, int>> lines;
  int64_t t = 0;
  int n = 0;
  while (in >> t >> n) lines.emplace_back(t, n);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].second, int(i + 1));
    // The two readings enclose all three Present calls, so a time taken from the wall clock or
    // written in milliseconds would fall outside them.
    EXPECT_GE(lines[i].first, before);
    EXPECT_LE(lines[i].first, after);
    if (i) {
      EXPECT_GE(lines[i].first, lines[i - 1].first);
    }
  }
  std::remove(path.c_str());
}

TEST(PresentTrace, UnwritableFileIsRefusedAndPicturesStillShow) {
  CountingSink sink;
  cli::PresentTrace trace(&sink);
  // The directory is missing, so opening fails whatever rights the test runs with.
  EXPECT_FALSE(trace.Open("/nonexistent-dir/trace.txt"));
  const uint8_t pixel[4] = {};
  trace.Present(pixel, 1, 1, 4);
  EXPECT_EQ(sink.count, 1);
}

}  // namespace
