// The grid layout remembered per device, in grid.conf beside the settings file: one line
// per device, "LAYOUT<TAB>DEVICE", DEVICE being "address:port".
#pragma once

#include <map>
#include <optional>
#include <string>

namespace settings {

class GridMemory {
 public:
  GridMemory();  // ConfigDir()/grid.conf
  explicit GridMemory(std::string path) : path_(std::move(path)) {}

  // Lines that are not a layout are skipped.
  void Load();
  std::optional<std::string> Find(const std::string& device) const;
  // A device or layout with a tab, a line break or a NUL is not remembered.
  void Remember(const std::string& device, const std::string& layout);
  bool Save();

  static constexpr size_t kMaxDevices = 64;

 private:
  std::string path_;
  std::map<std::string, std::string> layouts_;
};

}  // namespace settings
