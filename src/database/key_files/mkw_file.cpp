/*
 * Wraps the vault's master key under a password and keeps the result as a 96-byte file beside the
 * database. Saving draws a fresh salt and nonce, derives a wrapping key with Argon2id, seals the
 * master key with AES-256-GCM, lays out the fields and writes them atomically. Loading runs the
 * same path backwards, with the size, header and cost checks ahead of the costly derivation and
 * the authentication tag deciding whether the password was right. Crypto failures are rethrown as
 * KeyFileError, while load_mkw lets std::system_error through.
 */
#include "database/key_files/mkw_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "crypto/aead.h"
#include "crypto/error.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "database/key_files/little_endian.h"
#include "database/key_files/password_key.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::db {

namespace fs = std::filesystem;
using runtime::path_with_suffix;
using runtime::read_small_file;
using runtime::SmallFile;
using runtime::write_atomic;

namespace {

constexpr unsigned char kMkwMagic[4] = {'M', 'K', 'W', '1'};

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

KeyFileError malformed(const std::string& text) { return KeyFileError(KeyFileError::Kind::Malformed, text); }

}  // namespace

fs::path mkw_path_for_db(const fs::path& db_path) { return path_with_suffix(db_path, ".mkw"); }

// The offsets must stay in step with parse_mkw, since both spell them out as numbers. Each field
// starts where the one before ends: salt 20 + 16 = 36, nonce 36 + 12 = 48, wrapped key 48 + 32 =
// 80, tag 80 + 16 = 96.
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
  // The offsets below are read without a further bounds check, so the exact size has to be settled
  // first.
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
  // The braces fill Argon2Params by position, so its members must stay declared as memory, time
  // cost, lanes.
  f.params = {get_le<std::uint32_t>(b.data() + 8), get_le<std::uint32_t>(b.data() + 12),
              get_le<std::uint32_t>(b.data() + 16)};
  std::memcpy(f.salt.data(), b.data() + 20, 16);
  std::memcpy(f.nonce.data(), b.data() + 36, 12);
  std::memcpy(f.wrapped_key.data(), b.data() + 48, 32);
  std::memcpy(f.tag.data(), b.data() + 80, 16);
  return f;
}

std::array<unsigned char, kMkwSize> wrap_master_key(const MasterKey& key, std::string_view password,
                                                    std::span<const unsigned char> salt,
                                                    std::span<const unsigned char> nonce,
                                                    const crypto::Argon2Params& params) {
  // The copies into MkwFile further down take fixed lengths from these spans, so a shorter one
  // would be read past its end.
  if (salt.size() != kMkwSaltSize) throw KeyFileError(KeyFileError::Kind::Internal, "salt must be 16 bytes");
  if (nonce.size() != crypto::kAesGcmNonceSize)
    throw KeyFileError(KeyFileError::Kind::Internal, "nonce must be 12 bytes");
  crypto::SecureBuffer k = derive_password_key(password, salt, params);
  std::vector<unsigned char> sealed;
  try {
    // Sealing 32 bytes gives 48: ciphertext of the same length, then the 16-byte tag, which the
    // file stores as two fields.
    sealed = crypto::aes256gcm_seal(k.bytes(), nonce, key.bytes(), crypto::kWrappedKeyLabel);
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("aes-gcm encrypt error: ") + e.what());
  }
  // version, kdf_id and aead_id keep their defaults of 1, the only values parse_mkw accepts.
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
    // AES-GCM loses its protection when a nonce repeats under one key, so each wrap draws a new
    // one even if password and salt are the same.
    nonce = crypto::random_array<12>();
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("aes-gcm encrypt error: ") + e.what());
  }
  return wrap_master_key(key, password, salt, nonce, crypto::kVaultArgon2Params);
}

MasterKey unwrap_master_key(std::span<const unsigned char> bytes, std::string_view password) {
  const MkwFile f = parse_mkw(bytes);
  // The costs come from the file, so they are checked before Argon2 allocates memory by them; a
  // damaged memory field could ask for up to 2^32 - 1 KiB.
  if (auto err = crypto::argon2_params_error(f.params)) {
    throw malformed("argon2 params error: " + std::string(*err));
  }
  crypto::SecureBuffer k = derive_password_key(password, f.salt, f.params);
  std::array<unsigned char, 48> sealed;
  // aes256gcm_open takes ciphertext and tag as one run, so the two fields are joined in the order
  // wrap_master_key split them.
  std::memcpy(sealed.data(), f.wrapped_key.data(), 32);
  std::memcpy(sealed.data() + 32, f.tag.data(), 16);
  std::optional<crypto::SecureBuffer> plain;
  try {
    plain = crypto::aes256gcm_open(k.bytes(), f.nonce, sealed, crypto::kWrappedKeyLabel);
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("aes-gcm decrypt error: ") + e.what());
  }
  // An empty result means the tag did not verify. Altered key, nonce or tag bytes look the same as
  // a wrong password and also end here.
  if (!plain) throw KeyFileError(KeyFileError::Kind::WrongSecret, "invalid password");
  return MasterKey::from_bytes(plain->bytes());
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
  // Checked here so that the message gives f.size, the size reported for the file, before any
  // parsing starts.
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
  // The image is complete before the disk is touched, so a failed derivation leaves the present
  // .mkw as it was.
  const auto image = wrap_master_key(key, password, salt);
  try {
    write_atomic(mkw_path_for_db(db_path), image);
  } catch (const std::system_error& e) {
    throw KeyFileError(KeyFileError::Kind::Io, std::string("io error writing .mkw: ") + e.code().message());
  }
}

std::optional<fs::path> move_mkw_aside(const fs::path& db_path) {
  const fs::path mkw = mkw_path_for_db(db_path);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link under this name counts as present and
  // is moved too.
  if (!fs::exists(fs::symlink_status(mkw, ec))) return std::nullopt;
  fs::path aside = path_with_suffix(mkw, ".old");
  // Never over an earlier copy: each may be the only way into some older database.
  for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    aside = path_with_suffix(mkw, ".old." + std::to_string(n));
  }
  if (::rename(mkw.c_str(), aside.c_str()) != 0) {
    throw KeyFileError(KeyFileError::Kind::Io,
                       std::string("io error preserving existing .mkw: ") + std::strerror(errno));
  }
  return aside;
}

std::optional<fs::path> save_new_master_key(const fs::path& db_path, const MasterKey& key, std::string_view password) {
  // Wrap first: a failing derivation must not move anything.
  std::array<unsigned char, 16> salt;
  try {
    salt = crypto::random_array<16>();
  } catch (const crypto::CryptoError& e) {
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("argon2 hash error: ") + e.what());
  }
  const auto image = wrap_master_key(key, password, salt);

  const fs::path mkw = mkw_path_for_db(db_path);
  // Must come before the write, which would otherwise replace the existing file and lose the other
  // key it wraps.
  std::optional<fs::path> moved = move_mkw_aside(db_path);
  try {
    write_atomic(mkw, image);
  } catch (const std::system_error& e) {
    throw KeyFileError(KeyFileError::Kind::Io, std::string("io error writing .mkw: ") + e.code().message());
  }
  return moved;
}

}  // namespace tolvarek_desktop::db
