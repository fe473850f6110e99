// Files written for the user (recordings, snapshots, sound): always a new file, readable by
// the user alone. Whatever already stands at the path is left as it is, a symbolic link
// included: it is refused, never followed, so a link planted where a recording will go
// cannot make the program overwrite the file it points to.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode 0600 whatever the umask.
// A descriptor, or -1 with the reason in *error ("... already exists", "permission denied").
int CreateUserFile(const std::string& path, std::string* error = nullptr);
// The same as a stdio stream for writing; null with *error on failure.
std::FILE* CreateUserStream(const std::string& path, std::string* error = nullptr);

// As CreateUserFile, except that a file this process made at the same path earlier, and
// that is still the same file (not replaced, not a link), is emptied and written again:
// the sound file that starts afresh when a stream restarts.
int CreateOrRewriteOwnFile(const std::string& path, std::string* error = nullptr);
std::FILE* CreateOrRewriteOwnStream(const std::string& path, std::string* error = nullptr);

}  // namespace platform
