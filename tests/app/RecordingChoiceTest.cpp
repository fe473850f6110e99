// recording.conf: what it keeps survives a save, and whatever is wrong in it leaves the
// default (one file, no cap) for that line alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings/RecordingChoice.h"

using settings::RecordingChoice;

// Each row lists segment seconds, largest size in bytes and largest age in seconds, with 0 for not
// set. Numbers are taken strictly: a sign, an exponent or a second space spoils the line, while a
// "\r" before the line end does not. 86401 is refused and not lowered to a limit.
TEST(RecordingChoice, ReadsWhatItWroteAndSkipsWhatIsWrong) {
  const struct {
    const char* text;
    RecordingChoice want;
  } rows[] = {
      {"", {}},
      {"segment 300\nmax-size 1073741824\nmax-age 604800\n", {300, 1ull << 30, 604800}},
      {"max-age 86400\r\nsegment 60\r\n", {60, 0, 86400}},
      {"segment 86401\nmax-age 31622401\n", {}},           // out of range
      {"segment -5\nsegment 1e3\nsegment  7\nsegment\n", {}},  // no plain number
      {"segment 99999999999999999999\nmax-size 1125899906842625\n", {}},
      {"segment 10\nsegment 20\n", {20, 0, 0}},  // the last one holds
      {"colour blue\nsegment 5", {5, 0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(settings::ParseRecordingChoice(r.text), r.want);
    // Printing the expected value and reading it back checks the writer with the same rows, the
    // all-default one included.
    EXPECT_EQ(settings::ParseRecordingChoice(settings::PrintRecordingChoice(r.want)), r.want);
  }
  // A NUL inside a line spoils only that line.
  EXPECT_EQ(settings::ParseRecordingChoice(std::string("segment 5\0\nmax-age 9\n", 22)),
            (RecordingChoice{0, 0, 9}));

  // The process number keeps parallel runs apart. The folder and its "sub" do not exist yet, so
  // the save has to create both.
  const std::string dir = std::filesystem::temp_directory_path() / ("tarvo-rc-" + std::to_string(getpid()));
  const std::string path = dir + "/sub/recording.conf";
  ASSERT_TRUE(settings::SaveRecordingChoice({900, 0, 7 * 86400}, path));
  EXPECT_EQ(settings::LoadRecordingChoice(path), (RecordingChoice{900, 0, 7 * 86400}));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(settings::LoadRecordingChoice(path), RecordingChoice{});  // missing: the default
}

TEST(RecordingChoice, MenuWords) {
  const struct {
    int32_t seconds;
    const char* text;
  } lengths[] = {{0, "One file"},
                 {60, "A new file every minute"},
                 {300, "A new file every 5 minutes"},
                 {3600, "A new file every hour"},
                 {7200, "A new file every 2 hours"},
                 {2, "A new file every 2 seconds"}};
  // The largest unit that divides evenly is used: 7200 gives 2 hours, 300 gives 5 minutes. A
  // single unit loses its number, as in "every hour".
  for (const auto& l : lengths) EXPECT_EQ(RecordingChoice::SegmentText(l.seconds), l.text);
  const struct {
    uint64_t bytes;
    int64_t seconds;
    const char* text;
  } caps[] = {{0, 0, "Keep every file"},
              {10ull << 30, 0, "Keep 10 GB at most"},
              {500ull << 20, 0, "Keep 500 MB at most"},
              {0, 86400, "Keep 1 day"},
              {0, 7 * 86400, "Keep 7 days"},
              {1ull << 30, 3600, "Keep 1 GB at most, 1 hour"}};
  // Sizes count in powers of two: 500 << 20 is 500 MB. With both caps the age follows the size
  // after a comma, and a 0 leaves its part out.
  for (const auto& c : caps) EXPECT_EQ(RecordingChoice::KeepText(c.bytes, c.seconds), c.text);
}
