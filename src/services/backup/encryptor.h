#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "services/backup_key.h"

namespace tolvarek_desktop::services::backup {

// What travels in clear in front of an archive's ciphertext.
struct BkzHeader {
  std::uint64_t created_at = 0;
  std::array<unsigned char, 32> reserved{};
  std::uint8_t backup_type = 0;
};

inline constexpr std::size_t kBkzHeaderSize = 68;

// "BKZ1" file: 68-byte header, then AES-256-GCM of the plaintext (tag last) under `key`, with
// the archive label as associated data. Throws BackupError "aes-gcm encrypt: {}".
std::vector<unsigned char> encrypt_archive(const BackupKey& key, std::span<const unsigned char> plaintext,
                                           const BkzHeader& header);

struct DecryptedArchive {
  BkzHeader header;
  std::vector<unsigned char> plaintext;
};

// Checks size, magic, version and type, then opens the ciphertext. Throws BackupError with the
// first failing check's text; a wrong key and damaged bytes give the same text.
DecryptedArchive decrypt_archive(const BackupKey& key, std::span<const unsigned char> file);

}  // namespace tolvarek_desktop::services::backup
