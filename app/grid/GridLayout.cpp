/*
 * Computes where tiles go and which channel each one holds, without touching a window. Side,
 * NextTileCount and PlaceJoining first reduce a count with ValidTileCount, so they accept any
 * number, and channel lists use -1 for an empty tile. Format and Parse turn an assignment into
 * text and back, Parse accepting it when count and list agree.
 */
#include "app/grid/GridLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace grid {

int ValidTileCount(int tiles) {
  return tiles == 1 || tiles == 4 || tiles == 9 || tiles == 16 ? tiles : 4;
}

int NextTileCount(int tiles) {
  switch (ValidTileCount(tiles)) {
    case 1: return 4;
    case 4: return 9;
    case 9: return 16;
    default: return 1;
  }
}

int Side(int tiles) {
  switch (ValidTileCount(tiles)) {
    case 1: return 1;
    case 4: return 2;
    case 9: return 3;
    default: return 4;
  }
}

std::vector<skin::Rect> TileRects(int tiles, const skin::Rect& area, int gap) {
  const int n = Side(tiles);
  std::vector<skin::Rect> out(static_cast<size_t>(n * n));
  gap = std::max(gap, 0);
  const int room_w = area.w - gap * (n - 1), room_h = area.h - gap * (n - 1);
  if (room_w < 4 * n || room_h < 3 * n) return out;
  // The largest 4:3 tile in both directions: whole multiples of 4 x 3 keep it exact.
  const int unit = std::min(room_w / n / 4, room_h / n / 3);
  // For 4 tiles in 640 x 480 with gap 2, the room is 638 x 478 and unit is 79: tiles of 316 x 237,
  // a block of 634 x 476, starting at 3, 2.
  const int tw = unit * 4, th = unit * 3;
  const int block_w = tw * n + gap * (n - 1), block_h = th * n + gap * (n - 1);
  const int x0 = area.x + (area.w - block_w) / 2, y0 = area.y + (area.h - block_h) / 2;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      out[static_cast<size_t>(r * n + c)] = {x0 + c * (tw + gap), y0 + r * (th + gap), tw, th};
  return out;
}

int TileAt(const std::vector<skin::Rect>& tiles, int x, int y) {
  for (size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i].Contains(x, y)) return static_cast<int>(i);
  return -1;
}

skin::Rect GridButtonRect(const skin::ToolBar& bar) {
  const skin::Rect& ptz = bar.buttons[2];
  const skin::Rect& full = bar.buttons[3];
  const int left = ptz.x + ptz.w, gap = full.x - left;
  // One pixel stays free on either side: a gap of 20 gives a button 18 wide.
  const int w = std::max(gap - 2, 0);
  return {left + (gap - w) / 2, full.y, w, full.h};
}

Assignment FillWithChannels(int channel_count) {
  Assignment a;
  const int shown = std::clamp(channel_count, 0, kMaxTiles);
  // 5 channels give 9 tiles, the last four empty; 0 gives one empty tile.
  a.tiles = shown <= 1 ? 1 : shown <= 4 ? 4 : shown <= 9 ? 9 : 16;
  for (int i = 0; i < a.tiles; ++i) a.channels.push_back(i < shown ? i : -1);
  return a;
}

std::vector<int> PlaceJoining(Assignment* layout, const Assignment& mine) {
  std::vector<int> taken;
  layout->tiles = ValidTileCount(std::max(layout->tiles, mine.tiles));
  layout->channels.resize(static_cast<size_t>(layout->tiles), -1);
  std::vector<int>& tiles = layout->channels;
  for (size_t i = 0; i < mine.channels.size() && i < tiles.size(); ++i) {
    if (mine.channels[i] < 0) continue;
    size_t at = i;
    // A tile in use, even by an earlier channel of mine, sends this one to the first free tile:
    // 4:0,-1,-1,-1 joined by 4:0,1,-1,-1 becomes 4:0,0,1,-1 and returns 1, 2.
    if (tiles[at] >= 0) {
      at = 0;
      while (at < tiles.size() && tiles[at] >= 0) ++at;
      // No free tile is left, so the remaining channels are dropped.
      if (at == tiles.size()) break;
    }
    tiles[at] = mine.channels[i];
    taken.push_back(static_cast<int>(at));
  }
  return taken;
}

std::string Format(const Assignment& a) {
  std::string s = std::to_string(a.tiles) + ":";
  for (size_t i = 0; i < a.channels.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(a.channels[i]);
  }
  return s;
}

bool Parse(const std::string& text, Assignment* out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2) return false;
  Assignment a;
  auto number = [](const std::string& t, long lo, long hi, int* v) {
    if (t.empty() || t.size() > 4) return false;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(t.c_str(), &end, 10);
    // A leftover character, as in 3x, fails through *end.
    if (errno || *end || n < lo || n > hi) return false;
    *v = static_cast<int>(n);
    return true;
  };
  if (!number(text.substr(0, colon), 1, 16, &a.tiles) || ValidTileCount(a.tiles) != a.tiles)
    return false;
  size_t at = colon + 1;
  // With <= the empty field after a last comma is still read, so 4:0,1,2,3, is refused.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    int c = 0;
    if (!number(text.substr(at, comma - at), -1, 255, &c)) return false;
    a.channels.push_back(c);
    at = comma + 1;
  }
  if (static_cast<int>(a.channels.size()) != a.tiles) return false;
  *out = std::move(a);
  return true;
}

}  // namespace grid
