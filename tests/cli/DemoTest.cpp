// The README's demo command in its headless form, on the binaries of this build.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "PngRead.h"
#include "Program.h"

TEST(Demo, HeadlessRunShowsStatusLinesAndASnapshot) {
  // PrivatePath gives each test process its own directory, so a demo test running from another
  // build tree cannot supply or overwrite this picture.
  const std::string snapshot = clitest::PrivatePath("demo.png");
  std::remove(snapshot.c_str());
  const clitest::Result r =
      clitest::Run({"/bin/bash", std::string(TARVO_SOURCE_DIR) + "/scripts/demo"},
                   {"TARVO_BUILD_DIR=" TARVO_BINARY_DIR, "TARVO_DEMO_NO_BUILD=1",
                    "TARVO_DEMO_HEADLESS=1", "TARVO_DEMO_SECONDS=5",
                    "TARVO_DEMO_SNAPSHOT=" + snapshot},
                   120000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = clitest::Lines(r.out);
  const std::regex started(R"(^demo: simulated recorder on 127\.0\.0\.1:[0-9]+ with 4 channels$)");
  const std::regex rate(R"(^[0-9]+Kbps--[0-9]+F/s$)");
  // One index moves through all three searches, so the lines must appear in this order, though
  // others may stand between them. A search that finds nothing leaves at equal to lines.size(),
  // and the assertion after it then fails with the whole output.
  size_t at = 0;
  while (at < lines.size() && !std::regex_match(lines[at], started)) ++at;
  ASSERT_LT(at, lines.size()) << r.out;
  while (at < lines.size() && lines[at] != "Buffering now...") ++at;
  ASSERT_LT(at, lines.size()) << r.out;
  while (at < lines.size() && !std::regex_match(lines[at], rate)) ++at;
  ASSERT_LT(at, lines.size()) << r.out;
  EXPECT_NE(r.out.find("snapshot " + snapshot + " (352x288)"), std::string::npos) << r.out;
  clitest::Image image;
  ASSERT_TRUE(clitest::ReadPng(snapshot, &image));
  // A picture that was written but stayed black has a share near 0 and fails here.
  EXPECT_GT(clitest::LitShare(image), 0.2);
  EXPECT_EQ(r.out.find("The device is disconnected!"), std::string::npos) << r.out;
}
