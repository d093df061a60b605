#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/argon2id.h"
#include "crypto/secure_buffer.h"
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

inline constexpr std::size_t kMkwSize = 96;
inline constexpr std::size_t kMkwSaltSize = 16;

// The database path's bytes followed by `suffix` (".mkw", ".migration", ".bak", ...).
std::filesystem::path path_with_suffix(const std::filesystem::path& db_path, std::string_view suffix);
// In the database's directory: the database file name followed by `suffix`; "vandrelix.db3"
// stands in when the path has no file name or it is not valid UTF-8.
std::filesystem::path named_sibling(const std::filesystem::path& db_path, std::string_view suffix);
// path_with_suffix(db_path, ".mkw").
std::filesystem::path mkw_path_for_db(const std::filesystem::path& db_path);

// Crash-safe replacement of a small file: `<target>.tmp` created 0600, written, fsynced, renamed
// over `target`, then the directory is fsynced (best effort). Throws std::system_error; on failure
// the previous target is untouched.
void write_atomic(const std::filesystem::path& target, std::span<const unsigned char> bytes);

// A small file read whole through one descriptor. Files above `max_bytes` are not read: `bytes`
// stays empty and `size` tells the real size. Throws std::system_error (a directory included).
struct SmallFile {
  std::vector<unsigned char> bytes;
  std::uint64_t size = 0;
};
SmallFile read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// The parsed fields of a 96-byte .mkw image (reader and writer of the format).
struct MkwFile {
  std::uint8_t version = 1;
  std::uint8_t kdf_id = 1;
  std::uint8_t aead_id = 1;
  std::uint8_t reserved = 0;
  crypto::Argon2Params params = crypto::kVaultArgon2Params;
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 12> nonce{};
  std::array<unsigned char, 32> wrapped_key{};
  std::array<unsigned char, 16> tag{};
};
std::array<unsigned char, kMkwSize> serialize_mkw(const MkwFile& file);
// Checks size, magic, version, kdf_id and aead_id in that order (KeyFileError Malformed with
// "invalid .mkw size: expected 96, got N", "invalid .mkw magic", "unsupported .mkw version: N",
// "unsupported kdf_id: N", "unsupported aead_id: N"). Costs are not checked here.
MkwFile parse_mkw(std::span<const unsigned char> bytes);

// Argon2id of the password with the vault's costs. Throws KeyFileError
// ("argon2 params error: {}" Malformed, "argon2 hash error: {}" Internal).
crypto::SecureBuffer derive_password_key(std::string_view password, std::span<const unsigned char> salt,
                                         const crypto::Argon2Params& params = crypto::kVaultArgon2Params);

// The 96-byte image of `key` wrapped under `password` with `salt` (16 bytes) and a fresh nonce.
std::array<unsigned char, kMkwSize> wrap_master_key(const MasterKey& key, std::string_view password,
                                                    std::span<const unsigned char> salt);
// Same with a given nonce and costs: only for building fixed test images.
std::array<unsigned char, kMkwSize> wrap_master_key(const MasterKey& key, std::string_view password,
                                                    std::span<const unsigned char> salt,
                                                    std::span<const unsigned char> nonce,
                                                    const crypto::Argon2Params& params);

// Unwraps a .mkw image. Messages in check order: the parse_mkw texts; "argon2 params error: {}"
// (costs outside the accepted range, including our caps); "argon2 hash error: {}"; "invalid
// password" (KeyFileError WrongSecret) only when the authentication tag fails.
MasterKey unwrap_master_key(std::span<const unsigned char> bytes, std::string_view password);

// The .mkw bytes, nothing when no file is found there, or throws std::system_error on a read error
// (EFBIG above 64 KiB: no key file is that large).
std::optional<std::vector<unsigned char>> load_mkw(const std::filesystem::path& db_path);

// "no .mkw file found" (Missing), "io error reading .mkw: {}" (Io), or unwrap_master_key's errors.
MasterKey load_master_key(const std::filesystem::path& db_path, std::string_view password);

// Wraps with a fresh salt and nonce and replaces the .mkw atomically ("io error writing .mkw: {}").
// For password changes and resets: the file it replaces wraps the same master key.
void save_master_key(const std::filesystem::path& db_path, const MasterKey& key, std::string_view password);

// First-run save of a NEW master key: an existing .mkw wraps some other key and may be the only
// way into a database, so it is renamed to ".mkw.old" (or ".mkw.old.N" when that name is taken)
// before the new file is written. Returns the path it was moved to, if any. Same errors as
// save_master_key, plus "io error preserving existing .mkw: {}".
std::optional<std::filesystem::path> save_new_master_key(const std::filesystem::path& db_path, const MasterKey& key,
                                                         std::string_view password);

}  // namespace tolvarek_desktop::db
