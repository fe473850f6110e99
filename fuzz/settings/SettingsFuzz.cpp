// The settings file, the login defaults and recording.conf, read from arbitrary bytes and printed again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/settings/LoginDefaults.h"
#include "app/settings/LoginHistory.h"
#include "app/settings/PasswordVault.h"
#include "app/settings/RecordingChoice.h"

namespace {
// Set once by the initializer; every input then uses the same folder and key path.
std::string g_dir;

void RemoveDir() {
  // With an error code remove_all reports a failure instead of throwing, which matters in a
  // handler run at exit.
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A named, writable string is needed because mkdtemp replaces the X's in place.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-fuzz-XXXXXX").string();
  g_dir = mkdtemp(tmpl.data());
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  settings::LoginHistory history(g_dir + "/tarvo.conf", g_dir + "/tarvo.key");
  // Parse comes first, so that TakeLastUsed and Print work on what the input left behind.
  history.Parse(text);
  history.TakeLastUsed();
  history.Print();
  settings::PasswordVault vault(g_dir + "/tarvo.key");
  settings::ParseLoginDefaults(text, &vault);
  vault.Unprotect(text);
  settings::PrintRecordingChoice(settings::ParseRecordingChoice(text));
  return 0;
}
