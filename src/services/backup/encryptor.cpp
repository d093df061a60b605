#include "services/backup/encryptor.h"

#include <algorithm>
#include <cstring>
#include <optional>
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

std::array<unsigned char, kBkzHeaderSize> bkz_header_bytes(const BkzHeader& header,
                                                           std::span<const unsigned char, 12> nonce,
                                                           std::uint64_t plaintext_size) {
  std::array<unsigned char, kBkzHeaderSize> out{};
  unsigned char* p = out.data();
  std::memcpy(p, kMagic, 4);
  p[4] = 1;
  p[5] = header.backup_type;
  p[6] = 0;
  p[7] = 0;
  put_u64(p + 8, header.created_at);
  std::memcpy(p + 16, header.reserved.data(), 32);
  std::memcpy(p + 48, nonce.data(), 12);
  put_u64(p + 60, plaintext_size);
  return out;
}

std::vector<unsigned char> encrypt_archive(const BackupKey& key, std::span<const unsigned char> plaintext,
                                           const BkzHeader& header) {
  auto nonce = crypto::random_array<12>();
  std::vector<unsigned char> out;
  try {
    out.reserve(kBkzHeaderSize + plaintext.size() + crypto::kAesGcmTagSize);
    const auto head = bkz_header_bytes(header, nonce, plaintext.size());
    out.assign(head.begin(), head.end());
    std::vector<unsigned char> sealed =
        crypto::aes256gcm_seal(key.bytes().bytes(), nonce, plaintext, crypto::kBackupArchiveLabel);
    out.insert(out.end(), sealed.begin(), sealed.end());
  } catch (const std::exception& e) {
    throw BackupError(std::string("aes-gcm encrypt: ") + e.what());
  }
  return out;
}

struct ArchiveEncryptor::Impl {
  BkzHeader header;
  std::array<unsigned char, 12> nonce{};
  std::optional<crypto::Aes256GcmStream> gcm;
  ByteSink sink;
  std::uint64_t plaintext = 0;
  std::uint64_t passed = 0;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(1u << 20);

  void pass(std::span<const unsigned char> bytes) {
    sink(bytes);
    passed += bytes.size();
  }
};

ArchiveEncryptor::ArchiveEncryptor(const BackupKey& key, const BkzHeader& header, ByteSink sink)
    : impl_(std::make_unique<Impl>()) {
  impl_->header = header;
  impl_->nonce = crypto::random_array<12>();
  impl_->sink = std::move(sink);
  try {
    impl_->gcm.emplace(crypto::Aes256GcmStream::Direction::Seal, key.bytes().bytes(), impl_->nonce,
                       crypto::kBackupArchiveLabel);
  } catch (const std::exception& e) {
    throw BackupError(std::string("aes-gcm encrypt: ") + e.what());
  }
  impl_->pass(bkz_header_bytes(header, impl_->nonce, 0));
}

ArchiveEncryptor::~ArchiveEncryptor() = default;

void ArchiveEncryptor::write(std::span<const unsigned char> piece) {
  std::vector<unsigned char>& out = impl_->buffer;
  for (std::size_t done = 0; done < piece.size();) {
    const std::size_t n = std::min(out.size(), piece.size() - done);
    try {
      impl_->gcm->update(piece.subspan(done, n), out.data());
    } catch (const crypto::CryptoError& e) {
      throw BackupError(std::string("aes-gcm encrypt: ") + e.what());
    }
    impl_->pass({out.data(), n});
    done += n;
  }
  impl_->plaintext += piece.size();
}

void ArchiveEncryptor::finish() {
  std::array<unsigned char, crypto::kAesGcmTagSize> tag{};
  try {
    tag = impl_->gcm->finish_seal();
  } catch (const crypto::CryptoError& e) {
    throw BackupError(std::string("aes-gcm encrypt: ") + e.what());
  }
  impl_->pass(tag);
}

std::array<unsigned char, kBkzHeaderSize> ArchiveEncryptor::header_bytes() const {
  return bkz_header_bytes(impl_->header, impl_->nonce, impl_->plaintext);
}

std::uint64_t ArchiveEncryptor::size() const { return impl_->passed; }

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
  // Opened straight into the result: an archive of gigabytes is not held twice.
  const auto sealed = file.subspan(kBkzHeaderSize);
  const std::size_t size = sealed.size() - crypto::kAesGcmTagSize;
  out.plaintext.resize(size);
  crypto::Aes256GcmStream gcm(crypto::Aes256GcmStream::Direction::Open, key.bytes().bytes(), nonce,
                              crypto::kBackupArchiveLabel);
  gcm.update(sealed.first(size), out.plaintext.data());
  if (!gcm.finish_open(sealed.last(crypto::kAesGcmTagSize))) {
    out.plaintext.clear();
    throw BackupError("bkz decryption failed (wrong key or corrupted)");
  }
  return out;
}

}  // namespace tolvarek_desktop::services::backup
