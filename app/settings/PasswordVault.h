// Protects stored passwords with a secret box whose random key lives in a 0600 file
// beside the settings file. This keeps passwords out of a copied or shared settings
// file; it does not protect them from anyone who can read the user's files.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace settings {

class PasswordVault {
 public:
  // Texts of the protected form start with this, which no plain password in an old
  // settings file is expected to.
  static constexpr const char* kPrefix = "sbox1:";

  explicit PasswordVault(std::string key_path);
  ~PasswordVault();
  PasswordVault(const PasswordVault&) = delete;
  PasswordVault& operator=(const PasswordVault&) = delete;

  // The protected text, creating the key on first use; nothing when no key can be
  // had (the caller must then not store the password at all).
  std::optional<std::string> Protect(const std::string& plain);
  // The plain password of a protected text; nothing when the text is not in protected
  // form or does not open with this key.
  std::optional<std::string> Unprotect(const std::string& text);

  static bool LooksProtected(const std::string& text);
  const std::string& KeyPath() const { return key_path_; }

 private:
  bool LoadKey(bool create);

  std::string key_path_;
  std::array<unsigned char, 32> key_{};
  bool have_key_ = false;
};

}  // namespace settings
