// tarvo-cli's command line and where its password comes from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Password.h"

using namespace cli;

namespace {
// Cuts at each single space and knows no quoting. An empty line gives no words at all, which is
// what the "no command" case below feeds in. Two spaces in a row would give an empty word, while a
// trailing space adds nothing.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    const size_t j = line.find(' ', i);
    // For the last word j is npos, and substr cuts the huge count that j - i gives down to the
    // rest of the line.
    words.push_back(line.substr(i, j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return words;
}
}  // namespace

TEST(CliOptions, Accepted) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions(Split("watch --host 127.0.0.1 --port=4000 --user admin --channel 2 "
                                 "--seconds 1.5 --snapshot a.png --wav b.wav --record c.bin"),
                           &o, &error))
      << error;
  EXPECT_EQ(o.command, Command::Watch);
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 4000);
  EXPECT_EQ(o.user, "admin");
  EXPECT_EQ(o.channel, 2);
  EXPECT_DOUBLE_EQ(o.seconds, 1.5);
  EXPECT_EQ(o.snapshot, "a.png");
  EXPECT_EQ(o.wav, "b.wav");
  EXPECT_EQ(o.record, "c.bin");

  ASSERT_TRUE(ParseOptions(Split("ptz --host h --user u --channel 1 zoom-out --steps 3"), &o, &error));
  EXPECT_EQ(o.ptz_command, 5);
  EXPECT_EQ(o.steps, 3);
  EXPECT_EQ(o.port, 37777);

  ASSERT_TRUE(ParseOptions(Split("play stream.bin --snapshot s.png --pictures p.ppm"), &o, &error));
  EXPECT_EQ(o.file, "stream.bin");
  EXPECT_EQ(o.pictures, "p.ppm");
  EXPECT_EQ(o.max_width, 0);  // the recorders' CIF rule

  ASSERT_TRUE(ParseOptions(Split("play stream.bin --max-picture 1920x1080"), &o, &error)) << error;
  EXPECT_EQ(o.max_width, 1920);
  EXPECT_EQ(o.max_height, 1080);
  ASSERT_TRUE(ParseOptions(Split("watch --host h --user u --channels 1-4 --max-picture=704x576"), &o, &error))
      << error;
  EXPECT_EQ(o.max_width, 704);
  EXPECT_EQ(o.max_height, 576);
}

TEST(CliOptions, CameraUrls) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions(Split("watch rtsps://cam:8322/live --user admin --udp --ca-file c.pem "
                                 "--seconds 2 --snapshot s.png --wav w.wav --trace t.txt"),
                           &o, &error))
      << error;
  EXPECT_EQ(o.command, Command::Watch);
  EXPECT_EQ(o.url, "rtsps://cam:8322/live");
  EXPECT_TRUE(o.host.empty());
  EXPECT_EQ(o.user, "admin");
  EXPECT_TRUE(o.udp);
  EXPECT_EQ(o.ca_file, "c.pem");
  EXPECT_EQ(o.channel, 1);  // the camera's first picture stream
  ASSERT_TRUE(ParseOptions(Split("info RTSP://cam/x"), &o, &error)) << error;
  EXPECT_EQ(o.command, Command::Info);
  EXPECT_TRUE(o.user.empty());  // a camera may need no login
  ASSERT_TRUE(ParseOptions(Split("watch rtsp://cam/x --channel 2"), &o, &error)) << error;
  EXPECT_EQ(o.channel, 2);

  // Lists: cameras beside a recorder's channels, or several cameras alone.
  ASSERT_TRUE(ParseOptions(Split("watch --host h --user u --channels 1-8 rtsp://c/1 rtsps://c/2 --udp "
                                 "--ca-file c.pem --wav w.wav"),
                           &o, &error))
      << error;
  EXPECT_EQ(o.channels.size(), 8u);
  EXPECT_EQ(o.urls, (std::vector<std::string>{"rtsp://c/1", "rtsps://c/2"}));
  EXPECT_TRUE(o.url.empty());
  EXPECT_TRUE(o.udp);
  ASSERT_TRUE(ParseOptions(Split("watch rtsp://c/1 rtsp://c/2 --seconds 3"), &o, &error)) << error;
  EXPECT_EQ(o.urls.size(), 2u);
  EXPECT_TRUE(o.channels.empty());
  EXPECT_EQ(o.channel, 0);
}

TEST(CliOptions, MainAndSubStream) {
  struct Case {
    const char* line;
    bool sub;
    int32_t type;
  } cases[] = {
      {"watch --host h --user u --channel 1", false, 0},
      {"watch --host h --user u --channel 1 --stream main", false, 1},
      {"watch --host h --user u --channel 1 --stream sub", true, 2},
      {"watch --host h --user u --channel 1 --stream=7", false, 7},
      {"watch --host h --user u --channels 1-4 --stream sub", true, 2},
      {"watch --host h --user u --channels 1-2 rtsp://cam/a --stream sub", true, 2},
      {"watch rtsp://cam/main --sub-url rtsp://cam/sub --stream sub", true, 2},
      {"watch rtsp://cam/main --sub-url=rtsp://cam/sub", false, 0},
  };
  for (const auto& c : cases) {
    Options o;
    std::string error;
    ASSERT_TRUE(ParseOptions(Split(c.line), &o, &error)) << c.line << " -> " << error;
    EXPECT_EQ(o.sub_stream, c.sub) << c.line;
    EXPECT_EQ(o.stream_type, c.type) << c.line;
  }
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions(Split("watch rtsp://cam/main --sub-url rtsp://cam/sub"), &o, &error));
  EXPECT_EQ(o.sub_url, "rtsp://cam/sub");
}

TEST(CliOptions, ChannelLists) {
  struct Case {
    const char* text;
    std::vector<int32_t> channels;  // empty: refused
  } cases[] = {
      {"1,2,3,4", {1, 2, 3, 4}},
      {"4,1", {4, 1}},
      {"1-16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"2-3,7,9-9", {2, 3, 7, 9}},
      {"256", {256}},
      {"", {}},
      {"1,,2", {}},
      {"1,", {}},
      {"0,1", {}},
      {"257", {}},
      {"3-1", {}},
      {"1-17", {}},
      {"1,1", {}},
      {"1-4,3", {}},
      {"1-", {}},
      {"a", {}},
      {"1-2-3", {}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> got{99};
    EXPECT_EQ(ParseChannelList(c.text, &got), !c.channels.empty()) << c.text;
    if (!c.channels.empty()) {
      EXPECT_EQ(got, c.channels) << c.text;
    }
  }
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions(Split("watch --host h --user u --channels 1,3 --seconds 2"), &o, &error))
      << error;
  EXPECT_EQ(o.channels, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(o.channel, 0);
}

// A word's index in the table is the number expected for it, from 0 for up to 9 for iris-close, so
// the order of the table matters.
TEST(CliOptions, PtzWordsAreThePanelsCommands) {
  const char* words[] = {"up", "down", "left", "right", "zoom-in", "zoom-out", "focus-near",
                         "focus-far", "iris-open", "iris-close"};
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(PtzCommandOf(words[i]), i) << words[i];
  EXPECT_EQ(PtzCommandOf("sideways"), -1);
}

TEST(CliOptions, Refused) {
  struct Case {
    const char* line;
    const char* says;
  } cases[] = {
      {"", "no command"},
      {"info --host h --user u --password secret", "not taken on the command line"},
      {"info --host h --user u -p secret", "not taken on the command line"},
      {"info --user u", "needs --host"},
      {"info --host h", "needs --user"},
      {"watch --host h --user u", "needs --channel"},
      {"watch --host h --user u --channel 0", "--channel"},
      {"watch --host h --user u --channel x", "--channel"},
      {"info --host h --user u --port 70000", "--port"},
      {"info --host h --user u --port 12ab", "--port"},
      {"watch --host h --user u --channel 1 --seconds -1", "--seconds"},
      {"watch --host h --user u --channel 1 --seconds nan", "--seconds"},
      {"ptz --host h --user u --channel 1", "one direction"},
      {"ptz --host h --user u --channel 1 sideways", "unknown pan/tilt/zoom"},
      {"play", "one stream file"},
      {"info --host h --user u --wav a.wav", "belong to watch"},
      {"dance", "unknown command"},
      {"info --host h --user u --colour red", "unknown option"},
      {"info --host", "needs a value"},
      {"watch --host h --user u --channels 1,1", "--channels"},
      {"watch --host h --user u --channels 1 --channel 2", "not both"},
      {"watch --host h --user u --channels 1,2 --snapshot a.png", "one --channel"},
      {"watch --host h --user u --channels 1,2 --pictures a.ppm", "one --channel"},
      {"info --host h --user u --pictures a.ppm", "belongs to watch and play"},
      {"ptz --host h --user u --channels 1 up", "belongs to watch"},
      {"play f --max-picture 1920", "--max-picture"},
      {"play f --max-picture 1920x", "--max-picture"},
      {"play f --max-picture x1080", "--max-picture"},
      {"play f --max-picture 8x8", "--max-picture"},
      {"play f --max-picture 8192x4320", "--max-picture"},
      {"play f --max-picture 1920x1080x3", "--max-picture"},
      {"info --host h --user u --max-picture 1920x1080", "belongs to watch and play"},
      {"watch http://cam/x", "starts with rtsp:// or rtsps://"},
      {"watch rtsp://cam/a --host h", "not both"},
      {"watch rtsp://cam/a --port 554", "goes into its URL"},
      {"watch rtsp://cam/a --channels 1,2", "belongs to a recorder"},
      {"watch rtsp://cam/a --max-picture 1920x1080", "belongs to a recorder's channel"},
      {"watch rtsp://cam/a --segment 60", "go with --record"},
      {"info rtsp://cam/a --snapshot a.png", "belong to watch"},
      {"info rtsp://cam/a --trace t.txt", "belongs to watch"},
      {"watch rtsp://:554/a", "names no host"},
      {"info rtsp://cam/a rtsp://cam/b", "info takes one camera URL"},
      {"watch rtsp://cam/a rtsp://cam/b --port 554", "goes into its URL"},
      {"watch rtsp://cam/a rtsp://cam/b --max-picture 704x576", "belongs to a recorder's channel"},
      {"watch rtsp://cam/a rtsp://cam/b --channel 2", "watches one camera"},
      {"watch rtsp://cam/a rtsp://cam/b --snapshot s.png", "one --channel or one camera"},
      {"watch rtsp://cam/a rtsp://cam/b --record r.mkv", "one --channel or one camera"},
      {"watch rtsp://cam/a rtsp://cam/b --steps 2", "belongs to ptz"},
      {"watch --host h --channels 1 rtsp://cam/a", "needs --user"},
      {"watch --host h --user u rtsp://cam/a rtsp://cam/b", "beside a recorder's --channels"},
      {"watch --host h --user u --channels 1 rtsp://cam/a http://cam/b", "starts with rtsp://"},
      {"watch --host h --user u --channels 1-8 rtsp://c/1 rtsp://c/2 rtsp://c/3 rtsp://c/4 rtsp://c/5 "
       "rtsp://c/6 rtsp://c/7 rtsp://c/8 rtsp://c/9", "at most 16"},
      {"watch --host h --user u --channel 1 --udp", "belong to a camera URL"},
      {"info --host h --user u --ca-file c.pem", "belong to a camera URL"},
      {"watch rtsp://cam/a --udp=1", "takes no value"},
      {"info rtsp://admin:secret@cam:99999/a", "port"},
      {"watch --host h --user u --channel 1 --stream side", "main, sub or"},
      {"watch --host h --user u --channel 1 --stream 0", "main, sub or"},
      {"watch --host h --user u --channel 1 --stream 256", "main, sub or"},
      {"info --host h --user u --stream sub", "--stream belongs to watch"},
      {"watch --host h --user u --channel 1 --sub-url rtsp://cam/s", "belongs to a camera URL"},
      {"watch rtsp://cam/a --stream sub", "needs the camera's --sub-url"},
      {"watch rtsp://cam/a --sub-url rtsp://cam/s --stream 3", "main or sub"},
      {"watch rtsp://cam/a --sub-url http://cam/s", "--sub-url needs a camera URL"},
      {"watch rtsp://cam/a --sub-url rtsp://admin:secret@cam:99999/s", "--sub-url"},
      {"info rtsp://cam/a --sub-url rtsp://cam/s", "belong to watch"},
      {"watch rtsp://cam/a rtsp://cam/b --sub-url rtsp://cam/s", "goes with one camera URL"},
      {"watch rtsp://cam/a rtsp://cam/b --stream sub", "--stream picks a recorder's stream"},
  };
  for (const auto& c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(ParseOptions(Split(c.line), &o, &error)) << c.line;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " -> " << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << "a password is never echoed";
  }
}

TEST(CliPassword, FileBeatsEnvironmentAndOnlyItsFirstLineCounts) {
  const std::string path = testing::TempDir() + "tarvo-cli-password-" + std::to_string(getpid());
  {
    // The unnamed stream closes at the end of the statement, so the text is in the file before
    // ObtainPassword reads it. The first line ends in a carriage return and a newline, and neither
    // may end up in the password.
    std::ofstream(path) << "from-file\r\nsecond line\n";
  }
  setenv("TARVO_PASSWORD", "from-env", 1);
  std::string password, error;
  ASSERT_TRUE(ObtainPassword(path, &password, &error)) << error;
  EXPECT_EQ(password, "from-file");
  ASSERT_TRUE(ObtainPassword("", &password, &error));
  EXPECT_EQ(password, "from-env");
  // Removed so that later tests in this process do not inherit it.
  unsetenv("TARVO_PASSWORD");
  EXPECT_FALSE(ObtainPassword(path + ".missing", &password, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
  WipePassword(&password);
  EXPECT_TRUE(password.empty());
  std::remove(path.c_str());
}
