// Where the program keeps its files: $XDG_CONFIG_HOME/tarvo, else ~/.config/tarvo.
#pragma once

#include <string>

namespace settings {

// The directory path (not created). Empty when neither XDG_CONFIG_HOME nor a home
// directory is known.
std::string ConfigDir();
// Creates the directory and its missing parents, the last one with mode 0700.
bool EnsureDir(const std::string& dir);
// Writes the bytes to path through a private temporary file, fsync and a rename, so a
// crash never leaves half a file and the result is always mode 0600. With a backup path,
// the file replaced stays there (its previous contents, whole). A path that is there but
// not a regular file (a FIFO, a folder, a device) is left alone: false.
bool WritePrivateFile(const std::string& path, const std::string& bytes, const std::string& backup = {});
// Reads at most max_bytes of a regular file; false when it is missing, too large or not a
// regular file. Never waits: a FIFO in its place is refused, not opened for reading.
bool ReadSmallFile(const std::string& path, std::string* bytes, size_t max_bytes);

enum class PathKind { Missing, Regular, Other };
// What is at the path, following symbolic links.
PathKind KindOf(const std::string& path);
// Renames a file that cannot be read to "PATH.broken-YYYYMMDD-HHMMSS" (local time, a
// number after it when that is taken), where the user can still look at it. Returns the
// new path, empty when it could not be renamed.
std::string KeepAside(const std::string& path, long long unix_time);

}  // namespace settings
