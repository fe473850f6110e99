// Lines of the simulator's packet log as the test fixture reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/support/Devsim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  devsim_test::LogEntry entry;
  if (devsim_test::ParseLogLine(std::string_view(reinterpret_cast<const char*>(data), size),
                                &entry)) {
    entry.GetInt("t");
    entry.Get("hdr");
  }
  return 0;
}
