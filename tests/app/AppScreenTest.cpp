/*
 * Runs a table of command lines through ParseScreenArgs: accepted ones must give the expected kind
 * and window size, refused ones no value but a reason in error.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "app/shell/AppScreen.h"

TEST(AppScreen, CommandLineTable) {
  struct Case {
    QStringList args;
    bool ok;
    ScreenChoice::Kind kind;
    QSize size;
  } cases[] = {
      {{}, true, ScreenChoice::Kind::Auto, {480, 640}},
      {{"--window", "240x320"}, true, ScreenChoice::Kind::Window, {240, 320}},
      {{"--window=640x480"}, true, ScreenChoice::Kind::Window, {640, 480}},
      {{"--fullscreen"}, true, ScreenChoice::Kind::FullScreen, {480, 640}},
      {{"--window", "12x3"}, false, {}, {}},
      {{"--window", "240*320"}, false, {}, {}},
      {{"--window"}, false, {}, {}},
      {{"--verbose"}, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QString error;
    auto got = ParseScreenArgs(c.args, &error);
    // Has to be fatal: on a mismatch the test ends here, before got-> below could read an empty
    // result.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    EXPECT_EQ(got->kind, c.kind);
    EXPECT_EQ(got->window, c.size);
  }
}
