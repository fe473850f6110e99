// Pure geometry and rules of the grid of live channels: which tile counts there are, where
// each tile goes, and how the layout is written in the settings.
#pragma once

#include <string>
#include <vector>

#include "app/skin/SkinLayout.h"

namespace grid {

inline constexpr int kMaxTiles = 16;

// 1, 4, 9 or 16; anything else gives 4.
int ValidTileCount(int tiles);
// 1 -> 4 -> 9 -> 16 -> 1.
int NextTileCount(int tiles);
// Tiles per row: 1, 2, 3 or 4.
int Side(int tiles);

// The tiles of a grid, row by row, in the area: equal 4:3 tiles (to the pixel, as far as
// whole pixels allow) separated by gap pixels, the whole block as large as the area
// permits and centred in it. Empty rectangles when the area is too small.
std::vector<skin::Rect> TileRects(int tiles, const skin::Rect& area, int gap);

// The tile under a point, or -1 (a gap or outside).
int TileAt(const std::vector<skin::Rect>& tiles, int x, int y);

// The tool bar's grid button: in the gap between PTZ and Full, as tall as they are.
skin::Rect GridButtonRect(const skin::ToolBar& bar);

// Which channel plays in which tile: 0-based channels, -1 for an empty tile.
struct Assignment {
  int tiles = 4;
  std::vector<int> channels;  // tiles entries
};

// channels 0.. in order into as many tiles as the smallest grid that holds them all
// (at most 16 shown).
Assignment FillWithChannels(int channel_count);

// The tiles of a device joining a grid, from the layout remembered for it alone: each of
// its channels in the tile it had, or else in the first tile that shows nothing, as far as
// there is room; a larger remembered grid makes the grid as large. The tiles taken, in
// the order of its channels.
std::vector<int> PlaceJoining(Assignment* layout, const Assignment& mine);

// "4:0,1,-1,3" and back; Parse gives false for a text that is not such a layout (a
// channel outside 0..255, a wrong count), leaving *out untouched.
std::string Format(const Assignment& a);
bool Parse(const std::string& text, Assignment* out);

}  // namespace grid
