#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "services/backup/archiver.h"
#include "services/vault/keys/entry.h"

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

// The 68 header bytes of a BKZ1 file.
std::array<unsigned char, kBkzHeaderSize> bkz_header_bytes(const BkzHeader& header,
                                                           std::span<const unsigned char, 12> nonce,
                                                           std::uint64_t plaintext_size);

// encrypt_archive for a plaintext that arrives in pieces: the header (its length field still 0)
// goes first, then each piece encrypted, then the tag; `header_bytes` then gives the header with
// the real length, to be written over the first one. Throws "aes-gcm encrypt: {}".
class ArchiveEncryptor {
 public:
  ArchiveEncryptor(const BackupKey& key, const BkzHeader& header, ByteSink sink);
  ~ArchiveEncryptor();
  ArchiveEncryptor(const ArchiveEncryptor&) = delete;
  ArchiveEncryptor& operator=(const ArchiveEncryptor&) = delete;

  void write(std::span<const unsigned char> piece);
  void finish();
  std::array<unsigned char, kBkzHeaderSize> header_bytes() const;
  // Bytes passed on so far, header and tag included.
  std::uint64_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct DecryptedArchive {
  BkzHeader header;
  std::vector<unsigned char> plaintext;
};

// Checks size, magic, version and type, then opens the ciphertext. Throws BackupError with the
// first failing check's text; a wrong key and damaged bytes give the same text.
DecryptedArchive decrypt_archive(const BackupKey& key, std::span<const unsigned char> file);

// A BKZ1 file opened in two streamed passes, with decrypt_archive's checks and texts: `authenticate`
// opens the whole ciphertext and keeps none of the plaintext, then `read` gives the plaintext piece
// by piece and checks the tag again at the end, so that nothing is believed before it is
// authenticated and nothing is held whole. Reading fails with "read bkz: {}". `key` outlives it.
// The archive starts `offset` bytes into the file (a container's) and runs to its end.
class ArchiveFileReader {
 public:
  ArchiveFileReader(const std::filesystem::path& path, const BackupKey& key, std::uint64_t offset = 0);
  ~ArchiveFileReader();
  ArchiveFileReader(const ArchiveFileReader&) = delete;
  ArchiveFileReader& operator=(const ArchiveFileReader&) = delete;

  const BkzHeader& header() const;
  void authenticate();
  // Up to out.size() plaintext bytes; 0 at the end, once the tag has authenticated them all.
  std::size_t read(std::span<unsigned char> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvarek_desktop::services::backup
