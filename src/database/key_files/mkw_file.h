#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/argon2id.h"
#include "database/master_key.h"

namespace tolvarek_desktop::db {

// The .mkw file beside the database: the master key wrapped under the master password.
// Layout (96 bytes, little-endian): "MKW1", version, kdf_id, aead_id, reserved, Argon2id memory
// (KiB), time cost and lanes (u32 each), salt (16), nonce (12), wrapped key (32), tag (16).
inline constexpr std::size_t kMkwSize = 96;
inline constexpr std::size_t kMkwSaltSize = 16;

// The database path's bytes followed by ".mkw".
std::filesystem::path mkw_path_for_db(const std::filesystem::path& db_path);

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

// Renames the ".mkw" to ".mkw.old" (or ".mkw.old.N" when that name is taken); the path it was
// moved to, or nothing when there was none. Throws KeyFileError Io "io error preserving existing .mkw: {}".
std::optional<std::filesystem::path> move_mkw_aside(const std::filesystem::path& db_path);

// First-run save of a NEW master key: an existing .mkw wraps some other key and may be the only
// way into a database, so it is renamed to ".mkw.old" (or ".mkw.old.N" when that name is taken)
// before the new file is written. Returns the path it was moved to, if any. Same errors as
// save_master_key, plus "io error preserving existing .mkw: {}".
std::optional<std::filesystem::path> save_new_master_key(const std::filesystem::path& db_path, const MasterKey& key,
                                                         std::string_view password);

}  // namespace tolvarek_desktop::db
