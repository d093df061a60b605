#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

#include "database/database.h"

namespace tolvarek_desktop::db {

// Failure of a vault key-file operation. `what()` is the text shown to the practitioner;
// `kind` lets callers tell a wrong secret (failed authentication tag, or SQLCipher refusing the
// key) from damage, I/O and everything else, without matching on texts.
class KeyFileError : public std::runtime_error {
 public:
  enum class Kind {
    WrongSecret,  // the password or code does not open the file / database
    Missing,      // the file is not there
    Malformed,    // size, magic, version, identifiers or costs are not acceptable
    Io,           // the file system refused
    Internal,     // crypto library or other unexpected failure
  };
  KeyFileError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }
  bool wrong_secret() const { return kind_ == Kind::WrongSecret; }

 private:
  Kind kind_;
};

// The vault's random 32-byte master key; every copy is overwritten with zeros when dropped.
class MasterKey {
 public:
  static constexpr std::size_t kSize = 32;

  MasterKey() noexcept { key_.fill(0); }
  explicit MasterKey(const RawKey& raw) noexcept : key_(raw) {}
  // Throws KeyFileError(Internal) unless `bytes` has 32 bytes.
  static MasterKey from_bytes(std::span<const unsigned char> bytes);
  // 32 bytes from the operating system's random source.
  static MasterKey generate();

  MasterKey(const MasterKey&) = default;
  MasterKey& operator=(const MasterKey&) = default;
  MasterKey(MasterKey&& other) noexcept : key_(other.key_) { other.wipe(); }
  MasterKey& operator=(MasterKey&& other) noexcept;
  ~MasterKey() { wipe(); }

  const RawKey& raw() const noexcept { return key_; }
  std::span<const unsigned char> bytes() const noexcept { return {key_.data(), key_.size()}; }
  void wipe() noexcept;
  bool is_zero() const noexcept;
  bool operator==(const MasterKey& other) const noexcept;

 private:
  RawKey key_;
};

}  // namespace tolvarek_desktop::db
