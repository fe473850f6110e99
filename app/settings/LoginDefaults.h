// The user name and password the login dialog offers when nothing is remembered.
// Read from "defaults.conf" beside the settings file (lines "DefaultUserName=..." and
// "DefaultPassword=..."; the password may be in the vault's protected form), else the
// shipped values, which are the factory account of the recorders.
#pragma once

#include <string>

namespace settings {

class PasswordVault;

struct LoginDefaults {
  std::string userName = "admin";
  std::string password = "pelvo";
};

// Applies the lines of a defaults file to the shipped values; unknown keys and
// malformed lines are skipped.
LoginDefaults ParseLoginDefaults(const std::string& text, PasswordVault* vault);
LoginDefaults LoadLoginDefaults(const std::string& path, PasswordVault* vault);

}  // namespace settings
