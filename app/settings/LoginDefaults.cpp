/*
 * Builds the login to offer by laying the lines of a small text file over the built-in values.
 * Loading reads the file and hands its text to the parser; a missing, oversized or unreadable file
 * gives the built-in values unchanged.
 */
#include "app/settings/LoginDefaults.h"

#include "app/settings/ConfigDir.h"
#include "app/settings/PasswordVault.h"

namespace settings {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

LoginDefaults ParseLoginDefaults(const std::string& text, PasswordVault* vault) {
  LoginDefaults d;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Only the first equals sign splits, so "DefaultPassword=a=b" gives the password "a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (key == "DefaultUserName") {
      d.userName = value;
    } else if (key == "DefaultPassword") {
      // Text the vault does not open, or any text when there is no vault, is taken as the password
      // itself.
      auto plain = vault ? vault->Unprotect(value) : std::nullopt;
      d.password = plain ? *plain : value;
    }
  }
  return d;
}

LoginDefaults LoadLoginDefaults(const std::string& path, PasswordVault* vault) {
  std::string text;
  if (path.empty() || !ReadSmallFile(path, &text, 64 * 1024)) return {};
  return ParseLoginDefaults(text, vault);
}

}  // namespace settings
