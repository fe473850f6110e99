// Where the program keeps its files: $XDG_CONFIG_HOME/tarvo, else ~/.config/tarvo.
#pragma once

#include <string>

namespace settings {

// The directory path (not created). Empty when neither XDG_CONFIG_HOME nor a home
// directory is known.
std::string ConfigDir();
// Creates the directory and its missing parents, the last one with mode 0700.
bool EnsureDir(const std::string& dir);
// Writes the bytes to path through a private temporary file and a rename, so a crash
// never leaves half a file and the result is always mode 0600.
bool WritePrivateFile(const std::string& path, const std::string& bytes);
// Reads at most max_bytes of a regular file; false when it is missing or too large.
bool ReadSmallFile(const std::string& path, std::string* bytes, size_t max_bytes);

}  // namespace settings
