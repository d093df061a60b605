/*
 * Seals a backup archive as a clear header, AES-256-GCM ciphertext and tag, and opens it again,
 * whole in memory or as a stream. bkz_header_bytes lays out the header for both writers, while
 * decrypt_archive and ArchiveFileReader each make the same checks in the same order, so a change
 * of format touches them all. The streaming writer pushes bytes to its sink and has to be finished
 * before its header is taken. The streaming reader keeps one open file and a cipher state that is
 * rebuilt for each pass.
 */
#include "services/backup/encryptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "crypto/aead.h"
#include "crypto/error.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "services/backup/backup_error.h"

namespace tolvarek_desktop::services::backup {

namespace {

constexpr unsigned char kMagic[4] = {'B', 'K', 'Z', '1'};

// Least significant byte first, whatever the machine's own order: 0x0102 gives 02 01 and six
// zeros. get_u64 folds from the last byte down to undo it.
void put_u64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_u64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Offsets: magic 0, version 4, type 5, two zero bytes 6, creation time 8, reserved 16, nonce 48,
// plaintext length 60, ending at 68. The readers use these offsets as plain numbers too, so they
// must move together.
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
  // A new nonce for each archive: GCM must not meet the same nonce twice under one key.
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

  // The span may point into `buffer`, which the next piece overwrites, so the sink has to use or
  // copy the bytes before it returns. They are counted only once the sink has taken them.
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
  // The sink is called already here, so it must be ready before the encryptor is made. The length
  // goes out as 0; only the label is associated data, so writing the real length in later leaves
  // the tag valid.
  impl_->pass(bkz_header_bytes(header, impl_->nonce, 0));
}

ArchiveEncryptor::~ArchiveEncryptor() = default;

// Works through the 1 MiB buffer: a piece of 2.5 MiB reaches the sink as 1, 1 and 0.5 MiB, as GCM
// output is as long as its input. Cipher errors become BackupError; what the sink throws passes
// through unchanged.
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

// To be called once, after the last write, as the tag covers all the pieces. With 1000 bytes of
// plaintext, size() is then 68 + 1000 + 16 = 1084.
void ArchiveEncryptor::finish() {
  std::array<unsigned char, crypto::kAesGcmTagSize> tag{};
  try {
    tag = impl_->gcm->finish_seal();
  } catch (const crypto::CryptoError& e) {
    throw BackupError(std::string("aes-gcm encrypt: ") + e.what());
  }
  impl_->pass(tag);
}

// Uses the nonce already sent, so only the length bytes differ from the first header. The length
// is complete only after the last write.
std::array<unsigned char, kBkzHeaderSize> ArchiveEncryptor::header_bytes() const {
  return bkz_header_bytes(impl_->header, impl_->nonce, impl_->plaintext);
}

std::uint64_t ArchiveEncryptor::size() const { return impl_->passed; }

DecryptedArchive decrypt_archive(const BackupKey& key, std::span<const unsigned char> file) {
  // The least possible is 84 bytes, header and tag around an empty plaintext, so the subtraction
  // of the tag size below cannot wrap.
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
  // The length comes from the bytes present, not from the header's field: a file of 100 bytes
  // leaves 32 after the header, 16 of plaintext and 16 of tag.
  const std::size_t size = sealed.size() - crypto::kAesGcmTagSize;
  out.plaintext.resize(size);
  crypto::Aes256GcmStream gcm(crypto::Aes256GcmStream::Direction::Open, key.bytes().bytes(), nonce,
                              crypto::kBackupArchiveLabel);
  gcm.update(sealed.first(size), out.plaintext.data());
  if (!gcm.finish_open(sealed.last(crypto::kAesGcmTagSize))) {
    // The plaintext was written before the tag could be checked, so a mismatch drops it.
    out.plaintext.clear();
    throw BackupError("bkz decryption failed (wrong key or corrupted)");
  }
  return out;
}

// Positions count from the archive's start; only read_at adds `base`. The destructor closes the
// descriptor even when the reader's constructor throws, since impl_ is already built by then.
struct ArchiveFileReader::Impl {
  int fd = -1;
  std::uint64_t base = 0;       // where the archive starts in the file
  std::uint64_t file_size = 0;  // the archive's size, from `base` to the end of the file
  std::array<unsigned char, kBkzHeaderSize> head{};
  BkzHeader header;
  const BackupKey* key = nullptr;
  std::optional<crypto::Aes256GcmStream> gcm;
  std::uint64_t offset = 0;  // next ciphertext byte of the current pass, from the archive's start
  bool done = false;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  [[noreturn]] static void fail_io(int err) {
    throw BackupError("read bkz: " + std::error_code(err, std::generic_category()).message());
  }

  std::uint64_t sealed_end() const { return file_size - crypto::kAesGcmTagSize; }

  // Exactly out.size() bytes at `at`.
  void read_at(std::uint64_t at, std::span<unsigned char> out) const {
    // pread may return fewer bytes than asked or be interrupted by a signal, so the loop runs
    // until the span is full. Reaching the end of the file first means it is shorter than when
    // measured, which is reported as an I/O error.
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(base + at + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_io(errno);
      }
      if (n == 0) fail_io(EIO);
      got += static_cast<std::size_t>(n);
    }
  }

  // A cipher state serves a single pass, so each pass builds a new one from the nonce kept in
  // `head`, which must have been read before.
  void start_pass() {
    gcm.emplace(crypto::Aes256GcmStream::Direction::Open, key->bytes().bytes(),
                std::span<const unsigned char>(head).subspan(48, 12), crypto::kBackupArchiveLabel);
    offset = kBkzHeaderSize;
    done = false;
  }

  // Decrypts the next piece into `out` (up to its size); 0 once the tag is checked.
  std::size_t next(std::span<unsigned char> out) {
    if (done) return 0;
    // In an archive of 1000 bytes the tag starts at 984 and the plaintext has 916 bytes: a buffer
    // of 512 gets 512, then 404, then 0 once the tag matches.
    const std::uint64_t left = sealed_end() - offset;
    if (left == 0) {
      std::array<unsigned char, crypto::kAesGcmTagSize> tag{};
      read_at(sealed_end(), tag);
      if (!gcm->finish_open(tag)) throw BackupError("bkz decryption failed (wrong key or corrupted)");
      done = true;
      return 0;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
    // The ciphertext is read into the caller's buffer and decrypted in place.
    read_at(offset, out.first(n));
    gcm->update(out.first(n), out.data());
    offset += n;
    return n;
  }
};

ArchiveFileReader::ArchiveFileReader(const std::filesystem::path& path, const BackupKey& key, std::uint64_t offset)
    : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (impl_->fd < 0) Impl::fail_io(errno ? errno : ENOENT);
  struct stat st {};
  if (::fstat(impl_->fd, &st) != 0) Impl::fail_io(errno);
  const auto whole = static_cast<std::uint64_t>(st.st_size);
  // An offset past the end is held to the file's size, so the archive size becomes 0 and is
  // refused as too short instead of wrapping.
  impl_->base = std::min(offset, whole);
  impl_->file_size = whole - impl_->base;
  const std::uint64_t size = impl_->file_size;
  if (size <= 83) {
    // Read before refusing, so that an unreadable file reports its I/O error rather than its size.
    std::vector<unsigned char> small(static_cast<std::size_t>(size));
    impl_->read_at(0, small);
    throw BackupError("bkz too short: " + std::to_string(size) + " bytes");
  }
  impl_->read_at(0, impl_->head);
  const unsigned char* file = impl_->head.data();
  if (std::memcmp(file, kMagic, 4) != 0) throw BackupError("invalid BKZ magic");
  if (file[4] != 1) throw BackupError("unsupported BKZ version: " + std::to_string(file[4]));
  if (file[5] >= 2) throw BackupError("unknown backup type: " + std::to_string(file[5]));
  impl_->header.backup_type = file[5];
  impl_->header.created_at = get_u64(file + 8);
  std::memcpy(impl_->header.reserved.data(), file + 16, 32);
  impl_->key = &key;
}

ArchiveFileReader::~ArchiveFileReader() = default;

const BkzHeader& ArchiveFileReader::header() const { return impl_->header; }

void ArchiveFileReader::authenticate() {
  impl_->start_pass();
  std::vector<unsigned char> scratch(1u << 20);
  // With a non-empty buffer, next answers 0 only after the tag matched and throws when it does
  // not, so leaving the loop means the whole ciphertext is authentic.
  while (impl_->next(scratch) != 0) {
  }
  // Back to the first ciphertext byte, so that read starts at the beginning of the plaintext.
  impl_->start_pass();
}

std::size_t ArchiveFileReader::read(std::span<unsigned char> out) {
  // A 0 for an empty buffer says nothing about the end or the tag.
  if (out.empty()) return 0;
  if (!impl_->gcm) impl_->start_pass();
  return impl_->next(out);
}

}  // namespace tolvarek_desktop::services::backup
