#include "services/backup/encryptor.h"

#include <cstring>
#include <string>

#include "crypto/aead.h"
#include "crypto/error.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "services/backup/backup_error.h"

namespace tolvarek_desktop::services::backup {

namespace {

constexpr unsigned char kMagic[4] = {'B', 'K', 'Z', '1'};

void put_u64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_u64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::vector<unsigned char> encrypt_archive(const BackupKey& key, std::span<const unsigned char> plaintext,
                                           const BkzHeader& header) {
  auto nonce = crypto::random_array<12>();
  std::vector<unsigned char> sealed;
  try {
    sealed = crypto::aes256gcm_seal(key.bytes().bytes(), nonce, plaintext, crypto::kBackupArchiveLabel);
  } catch (const std::exception& e) {
    throw BackupError(std::string("aes-gcm encrypt: ") + e.what());
  }
  std::vector<unsigned char> out(kBkzHeaderSize + sealed.size());
  unsigned char* p = out.data();
  std::memcpy(p, kMagic, 4);
  p[4] = 1;
  p[5] = header.backup_type;
  p[6] = 0;
  p[7] = 0;
  put_u64(p + 8, header.created_at);
  std::memcpy(p + 16, header.reserved.data(), 32);
  std::memcpy(p + 48, nonce.data(), 12);
  put_u64(p + 60, plaintext.size());
  std::memcpy(p + kBkzHeaderSize, sealed.data(), sealed.size());
  return out;
}

DecryptedArchive decrypt_archive(const BackupKey& key, std::span<const unsigned char> file) {
  if (file.size() <= 83) throw BackupError("bkz too short: " + std::to_string(file.size()) + " bytes");
  if (std::memcmp(file.data(), kMagic, 4) != 0) throw BackupError("invalid BKZ magic");
  if (file[4] != 1) throw BackupError("unsupported BKZ version: " + std::to_string(file[4]));
  if (file[5] >= 2) throw BackupError("unknown backup type: " + std::to_string(file[5]));
  DecryptedArchive out;
  out.header.backup_type = file[5];
  out.header.created_at = get_u64(file.data() + 8);
  std::memcpy(out.header.reserved.data(), file.data() + 16, 32);
  auto nonce = file.subspan(48, 12);
  auto opened =
      crypto::aes256gcm_open(key.bytes().bytes(), nonce, file.subspan(kBkzHeaderSize), crypto::kBackupArchiveLabel);
  if (!opened) throw BackupError("bkz decryption failed (wrong key or corrupted)");
  out.plaintext.assign(opened->data(), opened->data() + opened->size());
  return out;
}

}  // namespace tolvarek_desktop::services::backup
