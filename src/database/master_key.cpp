#include "database/master_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "crypto/aead.h"
#include "crypto/error.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "database/little_endian.h"
#include "runtime/env.h"

namespace tolvarek_desktop::db {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kMkwMagic[4] = {'M', 'K', 'W', '1'};

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

KeyFileError malformed(const std::string& text) { return KeyFileError(KeyFileError::Kind::Malformed, text); }

}  // namespace

MasterKey MasterKey::from_bytes(std::span<const unsigned char> bytes) {
  if (bytes.size() != kSize) {
    throw KeyFileError(KeyFileError::Kind::Internal, "master key must be 32 bytes, got " + std::to_string(bytes.size()));
  }
  MasterKey k;
  std::memcpy(k.key_.data(), bytes.data(), kSize);
  return k;
}

MasterKey MasterKey::generate() {
  MasterKey k;
  try {
    crypto::random_bytes(k.key_);
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, e.what());
  }
  return k;
}

MasterKey& MasterKey::operator=(MasterKey&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    other.wipe();
  }
  return *this;
}

void MasterKey::wipe() noexcept { crypto::secure_wipe(key_.data(), key_.size()); }

bool MasterKey::is_zero() const noexcept {
  unsigned char acc = 0;
  for (unsigned char b : key_) acc |= b;
  return acc == 0;
}

bool MasterKey::operator==(const MasterKey& other) const noexcept {
  return crypto::SecureBuffer(bytes()) == crypto::SecureBuffer(other.bytes());
}

fs::path path_with_suffix(const fs::path& db_path, std::string_view suffix) {
  fs::path::string_type s = db_path.native();
  s.append(suffix.begin(), suffix.end());
  return fs::path(std::move(s));
}

fs::path named_sibling(const fs::path& db_path, std::string_view suffix) {
  std::string name = db_path.filename().native();
  if (name.empty() || name == "." || name == ".." || !runtime::is_valid_utf8(name)) name = "vandrelix.db3";
  name.append(suffix);
  return db_path.parent_path() / name;
}

fs::path mkw_path_for_db(const fs::path& db_path) { return path_with_suffix(db_path, ".mkw"); }

void write_atomic(const fs::path& target, std::span<const unsigned char> bytes) {
  const fs::path tmp = path_with_suffix(target, ".tmp");
  {
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (f.fd < 0) throw_errno(errno);
    // A reused temporary file may carry older, wider permissions.
    if (::fchmod(f.fd, 0600) != 0) throw_errno(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0) throw_errno(errno);
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) throw_errno(errno);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw_errno(errno);
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

std::array<unsigned char, kMkwSize> serialize_mkw(const MkwFile& f) {
  std::array<unsigned char, kMkwSize> out{};
  std::memcpy(out.data(), kMkwMagic, 4);
  out[4] = f.version;
  out[5] = f.kdf_id;
  out[6] = f.aead_id;
  out[7] = f.reserved;
  put_le<std::uint32_t>(out.data() + 8, f.params.memory_kib);
  put_le<std::uint32_t>(out.data() + 12, f.params.time_cost);
  put_le<std::uint32_t>(out.data() + 16, f.params.lanes);
  std::memcpy(out.data() + 20, f.salt.data(), 16);
  std::memcpy(out.data() + 36, f.nonce.data(), 12);
  std::memcpy(out.data() + 48, f.wrapped_key.data(), 32);
  std::memcpy(out.data() + 80, f.tag.data(), 16);
  return out;
}

MkwFile parse_mkw(std::span<const unsigned char> b) {
  if (b.size() != kMkwSize) {
    throw malformed("invalid .mkw size: expected 96, got " + std::to_string(b.size()));
  }
  if (std::memcmp(b.data(), kMkwMagic, 4) != 0) throw malformed("invalid .mkw magic");
  MkwFile f;
  f.version = b[4];
  f.kdf_id = b[5];
  f.aead_id = b[6];
  f.reserved = b[7];
  if (f.version != 1) throw malformed("unsupported .mkw version: " + std::to_string(f.version));
  if (f.kdf_id != 1) throw malformed("unsupported kdf_id: " + std::to_string(f.kdf_id));
  if (f.aead_id != 1) throw malformed("unsupported aead_id: " + std::to_string(f.aead_id));
  f.params = {get_le<std::uint32_t>(b.data() + 8), get_le<std::uint32_t>(b.data() + 12), get_le<std::uint32_t>(b.data() + 16)};
  std::memcpy(f.salt.data(), b.data() + 20, 16);
  std::memcpy(f.nonce.data(), b.data() + 36, 12);
  std::memcpy(f.wrapped_key.data(), b.data() + 48, 32);
  std::memcpy(f.tag.data(), b.data() + 80, 16);
  return f;
}

crypto::SecureBuffer derive_password_key(std::string_view password, std::span<const unsigned char> salt,
                                         const crypto::Argon2Params& params) {
  try {
    return crypto::argon2id(password, salt, params, 32);
  } catch (const crypto::Argon2Error& e) {
    if (e.kind() == crypto::Argon2Error::Kind::Params) throw malformed(std::string("argon2 params error: ") + e.what());
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("argon2 hash error: ") + e.what());
  }
}

std::array<unsigned char, kMkwSize> wrap_master_key(const MasterKey& key, std::string_view password,
                                                    std::span<const unsigned char> salt,
                                                    std::span<const unsigned char> nonce,
                                                    const crypto::Argon2Params& params) {
  if (salt.size() != kMkwSaltSize) throw KeyFileError(KeyFileError::Kind::Internal, "salt must be 16 bytes");
  if (nonce.size() != crypto::kAesGcmNonceSize) throw KeyFileError(KeyFileError::Kind::Internal, "nonce must be 12 bytes");
  crypto::SecureBuffer k = derive_password_key(password, salt, params);
  std::vector<unsigned char> sealed;
  try {
    sealed = crypto::aes256gcm_seal(k.bytes(), nonce, key.bytes(), crypto::kWrappedKeyLabel);
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("aes-gcm encrypt error: ") + e.what());
  }
  MkwFile f;
  f.params = params;
  std::memcpy(f.salt.data(), salt.data(), 16);
  std::memcpy(f.nonce.data(), nonce.data(), 12);
  std::memcpy(f.wrapped_key.data(), sealed.data(), 32);
  std::memcpy(f.tag.data(), sealed.data() + 32, 16);
  return serialize_mkw(f);
}

std::array<unsigned char, kMkwSize> wrap_master_key(const MasterKey& key, std::string_view password,
                                                    std::span<const unsigned char> salt) {
  std::array<unsigned char, 12> nonce;
  try {
    nonce = crypto::random_array<12>();
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("aes-gcm encrypt error: ") + e.what());
  }
  return wrap_master_key(key, password, salt, nonce, crypto::kVaultArgon2Params);
}

MasterKey unwrap_master_key(std::span<const unsigned char> bytes, std::string_view password) {
  const MkwFile f = parse_mkw(bytes);
  if (auto err = crypto::argon2_params_error(f.params)) {
    throw malformed("argon2 params error: " + std::string(*err));
  }
  crypto::SecureBuffer k = derive_password_key(password, f.salt, f.params);
  std::array<unsigned char, 48> sealed;
  std::memcpy(sealed.data(), f.wrapped_key.data(), 32);
  std::memcpy(sealed.data() + 32, f.tag.data(), 16);
  std::optional<crypto::SecureBuffer> plain;
  try {
    plain = crypto::aes256gcm_open(k.bytes(), f.nonce, sealed, crypto::kWrappedKeyLabel);
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("aes-gcm decrypt error: ") + e.what());
  }
  if (!plain) throw KeyFileError(KeyFileError::Kind::WrongSecret, "invalid password");
  return MasterKey::from_bytes(plain->bytes());
}

SmallFile read_small_file(const fs::path& path, std::size_t max_bytes) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) throw_errno(errno);
  struct stat st;
  if (::fstat(f.fd, &st) != 0) throw_errno(errno);
  if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
  SmallFile out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.size > max_bytes) return out;
  out.bytes.resize(max_bytes + 1);
  std::size_t done = 0;
  while (done < out.bytes.size()) {
    ssize_t n = ::read(f.fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.bytes.resize(done);
  // The file may have changed between fstat and read; what was read is what counts.
  out.size = done;
  return out;
}

namespace {
constexpr std::size_t kKeyFileReadLimit = 64 * 1024;
}

std::optional<std::vector<unsigned char>> load_mkw(const fs::path& db_path) {
  const fs::path p = mkw_path_for_db(db_path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  SmallFile f = read_small_file(p, kKeyFileReadLimit);
  if (f.size > kKeyFileReadLimit) throw_errno(EFBIG);
  return std::move(f.bytes);
}

MasterKey load_master_key(const fs::path& db_path, std::string_view password) {
  const fs::path p = mkw_path_for_db(db_path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) throw KeyFileError(KeyFileError::Kind::Missing, "no .mkw file found");
  SmallFile f;
  try {
    f = read_small_file(p, kKeyFileReadLimit);
  } catch (const std::system_error& e) {
    throw KeyFileError(KeyFileError::Kind::Io, std::string("io error reading .mkw: ") + e.code().message());
  }
  if (f.size != kMkwSize) {
    throw malformed("invalid .mkw size: expected 96, got " + std::to_string(f.size));
  }
  return unwrap_master_key(f.bytes, password);
}

void save_master_key(const fs::path& db_path, const MasterKey& key, std::string_view password) {
  std::array<unsigned char, 16> salt;
  try {
    salt = crypto::random_array<16>();
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("argon2 hash error: ") + e.what());
  }
  const auto image = wrap_master_key(key, password, salt);
  try {
    write_atomic(mkw_path_for_db(db_path), image);
  } catch (const std::system_error& e) {
    throw KeyFileError(KeyFileError::Kind::Io, std::string("io error writing .mkw: ") + e.code().message());
  }
}

std::optional<fs::path> save_new_master_key(const fs::path& db_path, const MasterKey& key,
                                            std::string_view password) {
  // Wrap first: a failing derivation must not move anything.
  std::array<unsigned char, 16> salt;
  try {
    salt = crypto::random_array<16>();
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("argon2 hash error: ") + e.what());
  }
  const auto image = wrap_master_key(key, password, salt);

  const fs::path mkw = mkw_path_for_db(db_path);
  std::optional<fs::path> moved;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(mkw, ec))) {
    fs::path aside = path_with_suffix(mkw, ".old");
    // Never over an earlier copy: each may be the only way into some older database.
    for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) {
      aside = path_with_suffix(mkw, ".old." + std::to_string(n));
    }
    if (::rename(mkw.c_str(), aside.c_str()) != 0) {
      throw KeyFileError(KeyFileError::Kind::Io,
                         std::string("io error preserving existing .mkw: ") + std::strerror(errno));
    }
    moved = aside;
  }
  try {
    write_atomic(mkw, image);
  } catch (const std::system_error& e) {
    throw KeyFileError(KeyFileError::Kind::Io, std::string("io error writing .mkw: ") + e.code().message());
  }
  return moved;
}

}  // namespace tolvarek_desktop::db
