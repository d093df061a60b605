#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/argon2id.h"
#include "crypto/secure_buffer.h"
#include "database/master_key.h"
#include "types/vault.h"

namespace tolvarek_desktop::db {

// The .rcv file beside the database: the master key sealed under a key derived from the recovery
// code. Layout (104 bytes, little-endian): "RCV1", version, kdf_id, aead_id, reserved, creation
// time (u64, Unix seconds), Argon2id memory (KiB), time cost and lanes (u32 each), salt (16),
// nonce (12), sealed key (32), tag (16).
inline constexpr std::size_t kRcvSize = 104;
inline constexpr std::size_t kRecoveryEntropySize = 16;

// The recovery file beside the database: its file name plus ".rcv" (the default database name
// stands in when the path has no usable file name).
std::filesystem::path rcv_path_for_db(const std::filesystem::path& db_path);

using tolvarek_types::RecoveryStatus;

// Parsed fields of a 104-byte .rcv image.
struct RcvFile {
  std::uint8_t version = 1;
  std::uint8_t kdf_id = 1;
  std::uint8_t aead_id = 1;
  std::uint8_t reserved = 0;
  std::uint64_t created_at = 0;
  crypto::Argon2Params params = crypto::kVaultArgon2Params;
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 12> nonce{};
  std::array<unsigned char, 32> encrypted_key{};
  std::array<unsigned char, 16> tag{};
};
std::array<unsigned char, kRcvSize> serialize_rcv(const RcvFile& file);
// Checks size, magic and version (KeyFileError Malformed: "invalid .rcv size: expected 104, got N",
// "invalid .rcv magic", "unsupported .rcv version: N"); kdf_id, aead_id and reserved are kept as read.
RcvFile parse_rcv(std::span<const unsigned char> bytes);

struct RecoveryBlob {
  crypto::SecureBuffer code;                  // 31 characters, "XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-X"
  std::array<unsigned char, kRcvSize> image;  // the .rcv file to save
};

// New code and the master key sealed under it. Errors: "argon2: {}", "AES-GCM encrypt: {}",
// "system clock error: {}" (KeyFileError Internal).
RecoveryBlob generate_recovery_blob(const MasterKey& key);
// Fixed-input form for test images: the 16 entropy bytes, salt, nonce, time and costs given.
std::array<unsigned char, kRcvSize> seal_recovery_image(const MasterKey& key, std::span<const unsigned char> entropy,
                                                        std::span<const unsigned char> salt,
                                                        std::span<const unsigned char> nonce, std::uint64_t created_at,
                                                        const crypto::Argon2Params& params);

// write_atomic to the .rcv path; "write .rcv failed: {}" (Io).
void save_recovery_blob(const std::filesystem::path& db_path, std::span<const unsigned char> image);
// Never fails: anything but a 104-byte file starting "RCV1" reads as no code.
RecoveryStatus recovery_status(const std::filesystem::path& db_path);
// Succeeds when there is nothing to remove; "remove .rcv failed: {}" (Io).
void delete_recovery(const std::filesystem::path& db_path);

// Opens the master key with a typed code (spaces and hyphens ignored, case-insensitive, O->0,
// I/L->1). "invalid recovery code" (WrongSecret) for a code that is not the right one: a failed
// authentication tag or text that is not a code. A file that is missing, unreadable or damaged
// keeps its own message ("no .rcv file found", "io error reading .rcv: {}", the parse_rcv texts,
// "argon2 params error: {}") so a broken file is never blamed on the practitioner's typing.
MasterKey unlock_with_recovery_code(const std::filesystem::path& db_path, std::string_view code);
// Same, on an image already in memory.
MasterKey open_recovery_image(std::span<const unsigned char> image, std::string_view code);

// Crockford base32, most significant bit first, no padding or check symbol.
std::string crockford_encode(std::span<const unsigned char> data);
// Groups of 5 joined with "-".
std::string format_recovery_code(std::string_view text);
// Upper-cases, maps I/L to 1 and O to 0; any other character outside the alphabet throws
// std::invalid_argument "invalid Crockford character: 'c'". Trailing bits short of a byte are dropped.
std::vector<unsigned char> crockford_decode(std::string_view text);

}  // namespace tolvarek_desktop::db
