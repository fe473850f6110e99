/*
 * Keeps one grid layout per device in a map and in a small text file. Load fills the map from the
 * file, Find and Remember work on the map alone, and a change lasts only once Save has written the
 * whole map back.
 */
#include "app/settings/GridMemory.h"

#include "app/settings/ConfigDir.h"
#include "app/grid/GridLayout.h"

namespace settings {

namespace {
// Text that passes can stand on either side of the tab in a line and be split again by Load. The
// explicit length 4 gets the NUL into the set of refused characters.
bool Clean(const std::string& s) {
  return !s.empty() && s.size() <= 512 && s.find_first_of(std::string("\t\r\n\0", 4)) == std::string::npos;
}
}  // namespace

GridMemory::GridMemory() {
  const std::string dir = ConfigDir();
  if (!dir.empty()) path_ = dir + "/grid.conf";
}

void GridMemory::Load() {
  layouts_.clear();
  std::string bytes;
  if (path_.empty() || !ReadSmallFile(path_, &bytes, 256 * 1024)) return;
  size_t at = 0;
  while (at < bytes.size() && layouts_.size() < kMaxDevices) {
    const size_t end = std::min(bytes.find('\n', at), bytes.size());
    const std::string line = bytes.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string layout = line.substr(0, tab), device = line.substr(tab + 1);
    grid::Assignment a;
    if (Clean(device) && grid::Parse(layout, &a)) layouts_[device] = layout;
  }
}

std::optional<std::string> GridMemory::Find(const std::string& device) const {
  const auto it = layouts_.find(device);
  if (it == layouts_.end()) return std::nullopt;
  return it->second;
}

void GridMemory::Remember(const std::string& device, const std::string& layout) {
  if (!Clean(device) || !Clean(layout)) return;
  // At 64 devices a new one pushes out the first in key order, not the oldest; updating a known
  // device removes nothing.
  if (!layouts_.count(device) && layouts_.size() >= kMaxDevices) layouts_.erase(layouts_.begin());
  layouts_[device] = layout;
}

bool GridMemory::Save() {
  if (path_.empty()) return false;
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0 && !EnsureDir(path_.substr(0, slash))) return false;
  std::string bytes;
  for (const auto& [device, layout] : layouts_) bytes += layout + "\t" + device + "\n";
  return WritePrivateFile(path_, bytes);
}

}  // namespace settings
