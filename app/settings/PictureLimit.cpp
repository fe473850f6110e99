/*
 * Turns a picture limit into its stored text and its menu words, and parses the stored text back.
 */
#include "app/settings/PictureLimit.h"

#include <cstdlib>

namespace settings {

std::string PictureLimit::Text() const { return std::to_string(width) + "x" + std::to_string(height); }

std::string PictureLimit::MenuText() const {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  // The height alone picks the name; the width is only printed.
  switch (height) {
    case 0: return "CIF (recorders' rule)";
    case 576: return "D1 (" + size + ")";
    case 720: return "720p (" + size + ")";
    case 1080: return "1080p (" + size + ")";
    case 2160: return "4K (" + size + ")";
    default: return size;
  }
}

bool ParsePictureLimit(const std::string& text, PictureLimit* limit) {
  if (text == "0x0") {
    *limit = {};
    return true;
  }
  const size_t x = text.find('x');
  // Nine characters fit the longest valid text, "4096x4096", and leave at most seven digits to a
  // side, so atoi cannot overflow.
  if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 9) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != x && (text[i] < '0' || text[i] > '9')) return false;
  const int w = std::atoi(text.substr(0, x).c_str()), h = std::atoi(text.substr(x + 1).c_str());
  if (w < 16 || w > 4096 || h < 16 || h > 4096) return false;
  *limit = {w, h};
  return true;
}

}  // namespace settings
