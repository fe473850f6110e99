// The grid's geometry and its remembered layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/grid/GridLayout.h"

namespace {

// Every tile count at screen shapes from a narrow upright handheld to a wide desktop.
TEST(GridLayout, TilesAreEqualFourByThreeNonOverlappingCentredAndAsLargeAsTheAreaAllows) {
  const int gap = 2;
  for (int tiles : {1, 4, 9, 16}) {
    const int n = grid::Side(tiles);
    // Steps of 37 and 29 take w and h through all remainders of 4 and 3, so the rounding down to
    // whole 4 x 3 units is met in each case.
    for (int w = 60; w <= 2600; w += 37) {
      for (int h = 60; h <= 1700; h += 29) {
        // The origin is not 0,0, so a layout that forgot to add the area's own offset would fail
        // the bounds and centring checks.
        const skin::Rect area{7, 11, w, h};
        const auto r = grid::TileRects(tiles, area, gap);
        ASSERT_EQ(r.size(), static_cast<size_t>(tiles));
        const int tw = r[0].w, th = r[0].h;
        // Even the narrowest case must hold a tile: 60 wide with 16 tiles leaves 60 - 3 * 2 = 54,
        // 13 for each, which rounds down to 12 x 9.
        ASSERT_GT(tw, 0) << w << "x" << h;
        // Multiplied crosswise, so the ratio is compared exactly, with no integer division to hide
        // a pixel of error.
        EXPECT_EQ(tw * 3, th * 4) << "aspect " << tw << "x" << th;
        for (int i = 0; i < tiles; ++i) {
          const auto& t = r[i];
          EXPECT_EQ(t.w, tw);
          EXPECT_EQ(t.h, th);
          // Row by row, gap apart.
          EXPECT_EQ(t.x, r[0].x + (i % n) * (tw + gap));
          EXPECT_EQ(t.y, r[0].y + (i / n) * (th + gap));
          EXPECT_GE(t.x, area.x);
          EXPECT_GE(t.y, area.y);
          EXPECT_LE(t.x + t.w, area.x + area.w);
          EXPECT_LE(t.y + t.h, area.y + area.h);
        }
        const int block_w = n * tw + (n - 1) * gap, block_h = n * th + (n - 1) * gap;
        // One more unit of 4 x 3 would not fit in one of the directions.
        EXPECT_TRUE(block_w + 4 * n > w || block_h + 3 * n > h) << tiles << " at " << w << "x" << h;
        // Centred to the pixel.
        EXPECT_LE(std::abs((r[0].x - area.x) - (area.x + w - (r[0].x + block_w))), 1);
        // The two margins may differ by 1, since an odd number of spare pixels cannot be halved.
        EXPECT_LE(std::abs((r[0].y - area.y) - (area.y + h - (r[0].y + block_h))), 1);
      }
    }
  }
}

TEST(GridLayout, TooSmallAreasGiveEmptyTilesAndHitsFindTheirTile) {
  // Three gaps of 2 leave 14 of the 20 pixels, 3 for each of four columns, less than the 4 of the
  // smallest 4 x 3 tile.
  for (const auto& t : grid::TileRects(16, {0, 0, 20, 200}, 2)) EXPECT_TRUE(t.Empty());
  for (const auto& t : grid::TileRects(4, {0, 0, -5, 100}, 2)) EXPECT_TRUE(t.Empty());
  // Chosen to fit exactly: (402 - 2) / 2 = 200 and (302 - 2) / 2 = 150, so there is no margin and
  // the second column starts at 202.
  const auto r = grid::TileRects(4, {0, 0, 402, 302}, 2);
  EXPECT_EQ(r[0], (skin::Rect{0, 0, 200, 150}));
  EXPECT_EQ(r[3], (skin::Rect{202, 152, 200, 150}));
  EXPECT_EQ(grid::TileAt(r, 0, 0), 0);
  EXPECT_EQ(grid::TileAt(r, 201, 10), -1) << "the gap";
  EXPECT_EQ(grid::TileAt(r, 202, 10), 1);
  EXPECT_EQ(grid::TileAt(r, 10, 160), 2);
  EXPECT_EQ(grid::TileAt(r, 401, 301), 3);
  // Right edges are exclusive: the last tile covers x from 202 to 401, so 402 already misses it.
  EXPECT_EQ(grid::TileAt(r, 402, 301), -1);
}

TEST(GridLayout, TileCountsCycleAndChannelsFillTheSmallestGrid) {
  EXPECT_EQ(grid::NextTileCount(1), 4);
  EXPECT_EQ(grid::NextTileCount(4), 9);
  EXPECT_EQ(grid::NextTileCount(9), 16);
  EXPECT_EQ(grid::NextTileCount(16), 1);
  EXPECT_EQ(grid::ValidTileCount(5), 4);
  struct Case {
    int channels;
    const char* layout;
  } cases[] = {
      {0, "1:-1"},           {1, "1:0"},
      {3, "4:0,1,2,-1"},     {4, "4:0,1,2,3"},
      {5, "9:0,1,2,3,4,-1,-1,-1,-1"},
      {32, "16:0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"},
  };
  // The count goes up to the next square that holds all channels, 5 needing 9 tiles. Past 16 the
  // rest is left out, and no channels still give one empty tile.
  for (const auto& c : cases) EXPECT_EQ(grid::Format(grid::FillWithChannels(c.channels)), c.layout);
}

// Channel numbers count within a device, so the first row ends with two tiles of 0 and neither
// displaces the other. The returned list names the tiles the joining device got, which the layout
// text alone cannot tell.
TEST(GridLayout, AJoiningDevicesTilesGoWhereTheyWereOrIntoFreeTiles) {
  const struct {
    const char* grid;    // the tiles shown
    const char* joining; // the joining device's own remembered tiles
    const char* after;
    std::vector<int> taken;
  } cases[] = {
      {"4:0,1,-1,-1", "4:-1,-1,0,-1", "4:0,1,0,-1", {2}},          // its own place is free
      {"4:0,1,-1,-1", "4:5,-1,-1,-1", "4:0,1,5,-1", {2}},          // taken: the first free tile
      {"4:0,1,2,3", "4:7,-1,-1,-1", "4:0,1,2,3", {}},               // no room
      {"4:0,-1,-1,-1", "9:-1,-1,-1,-1,-1,-1,-1,-1,4", "9:0,-1,-1,-1,-1,-1,-1,-1,4", {8}},  // grows
      {"9:0,1,2,-1,-1,-1,-1,-1,-1", "4:3,4,-1,-1", "9:0,1,2,3,4,-1,-1,-1,-1", {3, 4}},
      {"1:-1", "1:0", "1:0", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.grid) + " + " + c.joining);
    grid::Assignment layout, mine;
    ASSERT_TRUE(grid::Parse(c.grid, &layout));
    ASSERT_TRUE(grid::Parse(c.joining, &mine));
    // PlaceJoining changes layout in place, so the Format check has to come after it.
    EXPECT_EQ(grid::PlaceJoining(&layout, mine), c.taken);
    EXPECT_EQ(grid::Format(layout), c.after);
  }
}

TEST(GridLayout, RememberedLayoutsReadBackAndBadOnesAreRefused) {
  // The range ends are 255 for a channel and -1 for an empty tile; the same channel may stand in
  // several tiles.
  for (const char* text : {"1:5", "4:0,1,-1,3", "9:8,7,6,5,4,3,2,1,0", "4:255,0,0,0"}) {
    grid::Assignment a;
    ASSERT_TRUE(grid::Parse(text, &a)) << text;
    EXPECT_EQ(grid::Format(a), text);
  }
  for (const char* text : {"", "4", ":1", "3:0,1,2", "4:0,1,2", "4:0,1,2,3,4", "4:0,1,,3",
                           "4:0,1,2,256", "4:0,1,2,-2", "4:a,1,2,3", "16:", "4:0,1,2,3,",
                           "04444:0"}) {
    grid::Assignment a;
    // A mark for the check below: none of the refused texts asks for 9 tiles, so a parser that
    // wrote its result before finding the error would change it.
    a.tiles = 9;
    EXPECT_FALSE(grid::Parse(text, &a)) << text;
    EXPECT_EQ(a.tiles, 9) << "untouched";
  }
}

}  // namespace

#include <sys/stat.h>

#include <fstream>

#include "app/settings/GridMemory.h"

namespace {

TEST(GridMemory, LayoutsPerDeviceSurviveASaveAndOddLinesAreSkipped) {
  const std::string dir = testing::TempDir() + "tarvo-grid-memory";
  const std::string path = dir + "/grid.conf";
  // Removes what an earlier run left, so that the mode checked below is that of a newly written
  // file. The directory is not made here; Save has to cope when it is missing.
  std::remove(path.c_str());
  {
    settings::GridMemory m(path);
    m.Remember("10.0.0.5:37777", "4:0,1,2,3");
    m.Remember("cam.local:8000", "9:8,7,6,5,4,3,2,1,0");
    m.Remember("10.0.0.5:37777", "1:2");  // replaces
    // A line of the file is layout, tab, device. Written as it is, this name would break into two
    // lines, and the tab in the next layout would end it early, so neither entry may be found
    // after loading.
    m.Remember("evil\nline:1", "4:0,1,2,3");
    m.Remember("dev:1", "4:0\t,1");
    ASSERT_TRUE(m.Save());
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    std::ofstream f(path, std::ios::app);
    // In order: no tab, two channels for four tiles, a lone tab, and one channel for nine tiles.
    f << "not a layout\n4:1,2\tshort:1\n\t\n9:0\tbad:2\n";
  }
  // A new object, so that the answers below can come only from the file.
  settings::GridMemory m(path);
  m.Load();
  EXPECT_EQ(m.Find("10.0.0.5:37777").value_or(""), "1:2");
  EXPECT_EQ(m.Find("cam.local:8000").value_or(""), "9:8,7,6,5,4,3,2,1,0");
  EXPECT_FALSE(m.Find("evil\nline:1"));
  EXPECT_FALSE(m.Find("line:1"));
  EXPECT_FALSE(m.Find("dev:1"));
  EXPECT_FALSE(m.Find("short:1"));
  EXPECT_FALSE(m.Find("bad:2"));
}

}  // namespace

namespace {

TEST(GridLayout, GridButtonSitsBetweenPtzAndFullAtEveryScale) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{240, 320}, {480, 640}, {640, 480}, {1280, 800}}) {
    const float s = skin::ScreenScale(w, h);
    const auto bar = skin::ToolBarRects(w, h, s);
    const auto r = grid::GridButtonRect(bar);
    EXPECT_GT(r.w, 8) << w << "x" << h;
    // With the - 1 here and the + 1 below, the button may touch its neighbours but not overlap
    // them.
    EXPECT_GT(r.x, bar.buttons[2].x + bar.buttons[2].w - 1);
    EXPECT_LT(r.x + r.w, bar.buttons[3].x + 1);
    EXPECT_EQ(r.y, bar.buttons[3].y);
    EXPECT_EQ(r.h, bar.buttons[3].h);
  }
}

}  // namespace

#include "app/grid/TileScale.h"

namespace {

// Bottom-up BGR24 with rows padded to 4 bytes, from a top-down function of (x, y).
std::vector<uint8_t> Bgr(int w, int h, int* stride, uint8_t (*f)(int x, int y, int c)) {
  *stride = (w * 3 + 3) & ~3;
  // The padding keeps 0xEE, so a scaler that took padding bytes for pixels would give wrong
  // colours.
  std::vector<uint8_t> v(static_cast<size_t>(*stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) v[static_cast<size_t>(h - 1 - y) * *stride + x * 3 + c] = f(x, y, c);
  return v;
}

TEST(TileScale, SameSizeCopiesUprightAndScalingKeepsFlatAreasAndAverages) {
  int stride = 0;
  auto ramp = [](int x, int y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 50); };
  // A width of 5 makes 15 bytes a row, padded to 16, so the stride differs from w * 3 and has to
  // be honoured.
  const auto src = Bgr(5, 3, &stride, ramp);
  std::vector<uint8_t> out(5 * 3 * 4);
  grid::ScaleBgrToRgb32(src.data(), 5, 3, stride, out.data(), 5, 3, 5 * 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out[(y * 5 + x) * 4 + c], ramp(x, y, c)) << x << "," << y;
      // The fourth byte has no source in BGR24; it must be filled as opaque.
      ASSERT_EQ(out[(y * 5 + x) * 4 + 3], 0xFF);
    }

  // Halving a 2 x 2 checker gives the mean; a flat picture stays flat at any size.
  auto checker = [](int x, int y, int) { return static_cast<uint8_t>((x + y) % 2 ? 200 : 100); };
  const auto chk = Bgr(4, 4, &stride, checker);
  std::vector<uint8_t> half(2 * 2 * 4);
  grid::ScaleBgrToRgb32(chk.data(), 4, 4, stride, half.data(), 2, 2, 2 * 4);
  // Each output pixel covers two 100s and two 200s: 600 / 4 = 150. Picking a single source pixel
  // would give 100 or 200.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(half[i * 4], 150);
  auto flat = [](int, int, int c) { return static_cast<uint8_t>(40 + c); };
  const auto fl = Bgr(352, 288, &stride, flat);
  // An uneven reduction, everything into one pixel, an exact doubling, and a strong reduction with
  // odd ratios.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{203, 152}, {1, 1}, {704, 576}, {50, 37}}) {
    std::vector<uint8_t> o(static_cast<size_t>(w) * h * 4);
    grid::ScaleBgrToRgb32(fl.data(), 352, 288, stride, o.data(), w, h, w * 4);
    for (size_t i = 0; i < o.size(); i += 4) {
      // Exact, not near: weights that do not add up to one whole would shift a flat 40. Bytes 0
      // and 2 differ, so swapped colour channels show as well.
      ASSERT_EQ(o[i], 40);
      ASSERT_EQ(o[i + 2], 42);
    }
  }
}

}  // namespace
