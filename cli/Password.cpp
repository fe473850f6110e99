/*
 * Gets the login password from the first source that applies: a file, the environment or the
 * terminal. A source that is chosen but fails ends the search, so an unreadable file never leads
 * to a prompt. The file reader and the prompt wipe what they have read when they fail; on success
 * the caller owns the text and wipes it with WipePassword.
 */
#include "cli/Password.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

constexpr size_t kMaxPassword = 1024;

// Cuts at the first CR or LF, which removes any later lines as well.
void StripLineEnd(std::string* line) {
  const size_t end = line->find_first_of("\r\n");
  if (end != std::string::npos) line->resize(end);
}

bool ReadFileLine(const std::string& path, std::string* password, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read the password file " + path;
    return false;
  }
  // Two bytes beyond the limit leave room for a full-length password with its CR LF, and let a
  // longer line show up as too long instead of being cut unnoticed.
  char buffer[kMaxPassword + 2];
  const size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  password->assign(buffer, n);
  explicit_bzero(buffer, sizeof buffer);
  StripLineEnd(password);
  if (password->size() > kMaxPassword) {
    WipePassword(password);
    *error = "the password file's first line is too long";
    return false;
  }
  return true;
}

bool Prompt(std::string* password, std::string* error) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) {
    *error = "no password: set TARVO_PASSWORD, use --password-file FILE or run in a terminal";
    return false;
  }
  termios saved{};
  const bool have_termios = tcgetattr(tty, &saved) == 0;
  if (have_termios) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Echoes the newline alone, so the cursor still moves on after Enter.
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  static const char kPrompt[] = "Password: ";
  ssize_t ignored = write(tty, kPrompt, sizeof kPrompt - 1);
  (void)ignored;
  password->clear();
  password->reserve(kMaxPassword);  // no copies left behind by growing
  bool ok = false;
  char c;
  // End of input or a failed read leaves ok false, yet still passes through the restore below.
  // Characters beyond the limit are dropped.
  while (read(tty, &c, 1) == 1) {
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    if (password->size() < kMaxPassword) password->push_back(c);
  }
  if (have_termios) tcsetattr(tty, TCSAFLUSH, &saved);
  close(tty);
  if (!ok) {
    WipePassword(password);
    *error = "no password was typed";
  }
  return ok;
}

}  // namespace

bool ObtainPassword(const std::string& password_file, std::string* password, std::string* error) {
  if (!password_file.empty()) return ReadFileLine(password_file, password, error);
  // A variable that is set but empty counts as an empty password and brings no prompt.
  if (const char* env = std::getenv("TARVO_PASSWORD")) {
    password->assign(env);
    return true;
  }
  return Prompt(password, error);
}

void WipePassword(std::string* password) {
  if (!password->empty()) explicit_bzero(password->data(), password->size());
  password->clear();
}

}  // namespace cli
