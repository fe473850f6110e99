// tarvo-cli's command line: NUL-separated words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/Options.h"

// Splits the input at zero bytes into at most 64 arguments and traps if ParseOptions refuses them
// without giving an error text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  cli::Options options;
  std::string error;
  if (!cli::ParseOptions(args, &options, &error) && error.empty()) __builtin_trap();
  return 0;
}
