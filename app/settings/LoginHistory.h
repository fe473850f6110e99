// The remembered logins: one XML file, one record per device address and port (two
// recorders behind one address differ by their ports).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/settings/PasswordVault.h"
#include "app/settings/PictureLimit.h"
#include "app/settings/SoundChoice.h"

namespace settings {

struct LoginRecord {
  std::u16string address;
  std::u16string userName;
  std::u16string password;  // plain in memory only
  int32_t port = 0;
  int32_t lastUsed = 0;
  int32_t channel = -1;  // the 0-based channel played last; -1 none
  // A recorder's main and sub stream: the stream types its channel requests carry, 1 to
  // 255; 0 when not set (1, the one stream every recorder has).
  int32_t mainStream = 0, subStream = 0;
  // A camera's sub stream: a second URL, without credentials (the entry's are used); empty
  // when the camera has one stream.
  std::u16string subUrl;
};

class LoginHistory {
 public:
  // The settings file and the key file in ConfigDir().
  LoginHistory();
  LoginHistory(std::string settings_path, std::string key_path);

  // A file that cannot be read is kept aside under a dated name and the backup (the file
  // as it was before the last write) takes its place; Problem() then says so, once, as
  // the file is gone from its place after that. A path that is not a regular file is
  // neither read nor written.
  void Load();
  // What the user should be told about the last Load; empty when all went well.
  const std::string& Problem() const { return problem_; }
  std::string BackupPath() const { return path_.empty() ? std::string() : path_ + ".bak"; }
  // Clears every last-used flag and returns the last record, in address order, that had one.
  std::optional<LoginRecord> TakeLastUsed();
  // The record of an address and port; without a port, the first of the address.
  const LoginRecord* Find(const std::u16string& address) const;
  const LoginRecord* Find(const std::u16string& address, int32_t port) const;
  // False when nothing was remembered for them.
  bool Forget(const std::u16string& address, int32_t port);
  bool SetChannel(const std::u16string& address, int32_t port, int32_t channel);
  // The device's main and sub stream (see LoginRecord); false when nothing is remembered
  // for it. Types outside 1..255 are taken as not set.
  bool SetStreams(const std::u16string& address, int32_t port, int32_t main_stream,
                  int32_t sub_stream, const std::u16string& sub_url);
  void Remember(const std::u16string& address, int32_t port, const std::u16string& user_name,
                const std::u16string& password);
  // False when the file could not be written; callers carry on regardless.
  bool Save();

  // The remembered sound, kept through every save; none before the user changed it.
  const std::optional<SoundChoice>& Sound() const { return sound_; }
  void SetSound(const SoundChoice& sound) { sound_ = sound; }
  // The largest picture recorders' channels are shown at; the CIF rule when never set.
  PictureLimit Pictures() const { return pictures_; }
  void SetPictures(const PictureLimit& limit) { pictures_ = limit; }

  // Address order (UTF-16 code units compared one by one), then port order.
  using Key = std::pair<std::u16string, int32_t>;
  const std::map<Key, LoginRecord>& Records() const { return records_; }
  const std::string& Path() const { return path_; }

  // The document Save writes, for the records as they are.
  std::string Print();
  // Reads a document already in memory (what Load does with the file's bytes); false,
  // with nothing remembered, when it is no settings document.
  bool Parse(const std::string& xml);

 private:
  std::string path_;
  PasswordVault vault_;
  std::map<Key, LoginRecord> records_;
  std::optional<SoundChoice> sound_;
  PictureLimit pictures_;
  std::string problem_;
  bool refused_ = false;  // the path is no file of ours
};

// C atoi without its undefined overflow: leading blanks, a sign, the leading digits;
// saturates at the 32-bit limits.
int32_t ParseLeadingInt(const char* text);

}  // namespace settings
