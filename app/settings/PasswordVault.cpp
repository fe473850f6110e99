/*
 * Seals short texts with libsodium's secretbox under one random key kept in a file, and opens them
 * again. Protect and Unprotect both go through LoadKey first, which keeps the key in the object
 * once it has been read or made. A protected text is the prefix plus base64 of nonce, MAC and
 * ciphertext, so opening it takes only the text and the key.
 */
#include "app/settings/PasswordVault.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/settings/ConfigDir.h"

namespace settings {
namespace {

// The header gives key_ a literal 32 bytes without including sodium.h; the copy and the random
// fill below rely on the sizes matching.
static_assert(crypto_secretbox_KEYBYTES == 32, "key size");

// sodium_init gives 1 when already initialised and -1 on failure; the static keeps the first
// answer, even a failure.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool ReadKeyFile(const std::string& path, unsigned char* key) {
  std::string bytes;
  if (!ReadSmallFile(path, &bytes, crypto_secretbox_KEYBYTES) ||
      bytes.size() != crypto_secretbox_KEYBYTES)
    return false;
  std::memcpy(key, bytes.data(), crypto_secretbox_KEYBYTES);
  sodium_memzero(bytes.data(), bytes.size());
  return true;
}

// O_EXCL so that two copies starting at once agree on one key.
bool CreateKeyFile(const std::string& path, unsigned char* key) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST && ReadKeyFile(path, key);
  randombytes_buf(key, crypto_secretbox_KEYBYTES);
  // The fsync puts the key on disk before any text sealed with it is handed out.
  bool ok = fchmod(fd, 0600) == 0 &&
            write(fd, key, crypto_secretbox_KEYBYTES) == crypto_secretbox_KEYBYTES &&
            fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  // A partial file must go, because LoadKey never replaces an existing one.
  if (!ok) {
    unlink(path.c_str());
    sodium_memzero(key, crypto_secretbox_KEYBYTES);
  }
  return ok;
}

}  // namespace

PasswordVault::PasswordVault(std::string key_path) : key_path_(std::move(key_path)) {}

PasswordVault::~PasswordVault() { sodium_memzero(key_.data(), key_.size()); }

bool PasswordVault::LooksProtected(const std::string& text) {
  return text.rfind(kPrefix, 0) == 0;
}

bool PasswordVault::LoadKey(bool create) {
  if (have_key_) return true;
  if (!SodiumReady() || key_path_.empty()) return false;
  have_key_ = ReadKeyFile(key_path_, key_.data());
  // Only Protect passes create: a new key could not open a text sealed earlier.
  if (!have_key_ && create) {
    struct stat st {};
    // A key file that exists but cannot be read is left alone: replacing it would make
    // every password saved with it unreadable.
    if (stat(key_path_.c_str(), &st) == 0) return false;
    size_t slash = key_path_.find_last_of('/');
    if (slash != std::string::npos && slash > 0) EnsureDir(key_path_.substr(0, slash));
    have_key_ = CreateKeyFile(key_path_, key_.data());
  }
  return have_key_;
}

std::optional<std::string> PasswordVault::Protect(const std::string& plain) {
  if (!LoadKey(true)) return std::nullopt;
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  unsigned char* nonce = box.data();
  // A fresh nonce per call makes the same password give a different text each time.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        nonce, key_.data());
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts a closing NUL, which the resize cuts off: 8 plain bytes make a
  // 48-byte box, 65 bytes with the NUL, 64 characters kept.
  std::string text(sodium_base64_encoded_len(box.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), variant);
  text.resize(std::strlen(text.c_str()));
  return std::string(kPrefix) + text;
}

std::optional<std::string> PasswordVault::Unprotect(const std::string& text) {
  if (!LooksProtected(text) || !LoadKey(false)) return std::nullopt;
  const std::string encoded = text.substr(std::strlen(kPrefix));
  if (encoded.empty()) return std::nullopt;
  std::vector<unsigned char> box(encoded.size());
  size_t box_len = 0;
  // With no end pointer, trailing characters that are not base64 fail the decoding. The length
  // check keeps the unsigned subtraction below from wrapping.
  if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr,
                        &box_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      box_len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  const size_t plain_len = box_len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  std::string plain(plain_len, '\0');
  // The MAC is checked first, so a wrong key or an altered text yields nothing rather than
  // garbage.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 box.data() + crypto_secretbox_NONCEBYTES,
                                 box_len - crypto_secretbox_NONCEBYTES, box.data(),
                                 key_.data()) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace settings
