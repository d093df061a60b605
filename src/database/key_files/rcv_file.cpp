/*
 * Lets a vault be opened without its password, through a recovery file that holds the master key
 * sealed under a random secret. generate_recovery_blob draws that secret, seals the key under its
 * Argon2id hash and returns the image together with the secret as grouped Base32 text;
 * save_recovery_blob stores the image alone. Unlocking reads the image back, decodes the typed
 * code to the same secret bytes and repeats the derivation, with the GCM tag deciding whether the
 * code fits. Encoder and decoder, like serializer and parser, must change together.
 */
#include "database/key_files/rcv_file.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "crypto/aead.h"
#include "crypto/error.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "database/key_files/little_endian.h"
#include "database/vault_paths.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::db {

namespace fs = std::filesystem;
using runtime::read_small_file;
using runtime::SmallFile;
using runtime::write_atomic;

namespace {

constexpr unsigned char kRcvMagic[4] = {'R', 'C', 'V', '1'};
// The index of a symbol is its 5-bit value. I, L, O and U are left out, so the letters run from A
// = 10 to Z = 31.
constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// Shared by undecodable characters and a tag that does not verify, so the message is the same for
// both.
constexpr std::string_view kInvalidCode = "invalid recovery code";

KeyFileError malformed(const std::string& t) { return KeyFileError(KeyFileError::Kind::Malformed, t); }
KeyFileError internal(const std::string& t) { return KeyFileError(KeyFileError::Kind::Internal, t); }

int crockford_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == 'I' || c == 'L') return 1;
  if (c == 'O') return 0;
  for (int i = 10; i < 32; ++i) {
    if (kCrockford[i] == c) return i;
  }
  return -1;
}

}  // namespace

fs::path rcv_path_for_db(const fs::path& db_path) { return named_sibling(db_path, ".rcv"); }

std::array<unsigned char, kRcvSize> serialize_rcv(const RcvFile& f) {
  std::array<unsigned char, kRcvSize> out{};
  std::memcpy(out.data(), kRcvMagic, 4);
  out[4] = f.version;
  out[5] = f.kdf_id;
  out[6] = f.aead_id;
  out[7] = f.reserved;
  put_le<std::uint64_t>(out.data() + 8, f.created_at);
  put_le<std::uint32_t>(out.data() + 16, f.params.memory_kib);
  put_le<std::uint32_t>(out.data() + 20, f.params.time_cost);
  put_le<std::uint32_t>(out.data() + 24, f.params.lanes);
  std::memcpy(out.data() + 28, f.salt.data(), 16);
  std::memcpy(out.data() + 44, f.nonce.data(), 12);
  std::memcpy(out.data() + 56, f.encrypted_key.data(), 32);
  std::memcpy(out.data() + 88, f.tag.data(), 16);
  return out;
}

RcvFile parse_rcv(std::span<const unsigned char> b) {
  if (b.size() != kRcvSize) throw malformed("invalid .rcv size: expected 104, got " + std::to_string(b.size()));
  if (std::memcmp(b.data(), kRcvMagic, 4) != 0) throw malformed("invalid .rcv magic");
  RcvFile f;
  f.version = b[4];
  f.kdf_id = b[5];
  f.aead_id = b[6];
  f.reserved = b[7];
  if (f.version != 1) throw malformed("unsupported .rcv version: " + std::to_string(f.version));
  f.created_at = get_le<std::uint64_t>(b.data() + 8);
  f.params = {get_le<std::uint32_t>(b.data() + 16), get_le<std::uint32_t>(b.data() + 20),
              get_le<std::uint32_t>(b.data() + 24)};
  std::memcpy(f.salt.data(), b.data() + 28, 16);
  std::memcpy(f.nonce.data(), b.data() + 44, 12);
  std::memcpy(f.encrypted_key.data(), b.data() + 56, 32);
  std::memcpy(f.tag.data(), b.data() + 88, 16);
  return f;
}

// Takes the bits from the top, five per symbol, and pads the last group with zero bits on the
// right. The single byte 0xFF gives 11111 = Z, then the remaining 111 becomes 11100 = 28 = W, so
// the text is ZW.
std::string crockford_encode(std::span<const unsigned char> data) {
  std::string out;
  out.reserve((data.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char byte : data) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += kCrockford[(acc >> (bits - 5)) & 31];
      bits -= 5;
    }
    // Drops the bits already written; at most 4 remain, so acc never needs more than 12 bits.
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out += kCrockford[(acc << (5 - bits)) & 31];
  return out;
}

// ABCDEFG becomes ABCDE-FG; the last group may be shorter, and empty text stays empty.
std::string format_recovery_code(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 5) {
    if (i) out += '-';
    out.append(text.substr(i, 5));
  }
  return out;
}

// Reverses crockford_encode: ZW carries 10 bits, of which the upper 8 make 0xFF and the last 2 are
// dropped as padding. Separators must be removed beforehand, since a hyphen or space throws.
std::vector<unsigned char> crockford_decode(std::string_view text) {
  std::vector<unsigned char> out;
  out.reserve(text.size() * 5 / 8 + 1);  // no reallocation leaves decoded secret bytes behind
  std::uint32_t acc = 0;
  int bits = 0;
  for (char raw : text) {
    char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
    int v = crockford_value(c);
    if (v < 0) {
      // The bytes decoded so far are part of the secret, so they are wiped before the throw frees
      // them.
      crypto::secure_wipe(out.data(), out.size());
      throw std::invalid_argument(std::string("invalid Crockford character: '") + raw + "'");
    }
    // Up to 7 bits may be waiting when 5 more arrive, so 12 are enough; the mask sheds older ones
    // already output.
    acc = ((acc << 5) | static_cast<std::uint32_t>(v)) & 0x1FFF;
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<unsigned char>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  acc = 0;
  return out;
}

std::array<unsigned char, kRcvSize> seal_recovery_image(const MasterKey& key, std::span<const unsigned char> entropy,
                                                        std::span<const unsigned char> salt,
                                                        std::span<const unsigned char> nonce, std::uint64_t created_at,
                                                        const crypto::Argon2Params& params) {
  // The fixed-length copies into RcvFile below rely on these sizes.
  if (salt.size() != 16 || nonce.size() != 12) throw internal("recovery salt or nonce of the wrong size");
  crypto::SecureBuffer k;
  try {
    k = crypto::argon2id(entropy, salt, params, 32);
  } catch (const crypto::Argon2Error& e) {
    throw internal(std::string("argon2: ") + e.what());
  }
  std::vector<unsigned char> sealed;
  try {
    sealed = crypto::aes256gcm_seal(k.bytes(), nonce, key.bytes(), crypto::kRecoveryLabel);
  } catch (const crypto::CryptoError& e) {
    throw internal(std::string("AES-GCM encrypt: ") + e.what());
  }
  RcvFile f;
  f.created_at = created_at;
  f.params = params;
  std::memcpy(f.salt.data(), salt.data(), 16);
  std::memcpy(f.nonce.data(), nonce.data(), 12);
  std::memcpy(f.encrypted_key.data(), sealed.data(), 32);
  std::memcpy(f.tag.data(), sealed.data() + 32, 16);
  return serialize_rcv(f);
}

RecoveryBlob generate_recovery_blob(const MasterKey& key) {
  crypto::SecureBuffer entropy;
  std::array<unsigned char, 16> salt;
  std::array<unsigned char, 12> nonce;
  try {
    entropy = crypto::random_secret(kRecoveryEntropySize);
    salt = crypto::random_array<16>();
    nonce = crypto::random_array<12>();
  } catch (const crypto::CryptoError& e) {
    throw internal(std::string("argon2: ") + e.what());
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Cast to unsigned, a time before 1970 would turn into a huge creation time.
  if (since_epoch.count() < 0) throw internal("system clock error: time before the Unix epoch");
  const auto seconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

  RecoveryBlob blob;
  // Image and code must come from the same entropy, or the code could not open the image. Nothing
  // is written to disk here.
  blob.image = seal_recovery_image(key, entropy.bytes(), salt, nonce, seconds, crypto::kVaultArgon2Params);
  std::string plain = crockford_encode(entropy.bytes());
  std::string formatted = format_recovery_code(plain);
  blob.code = crypto::SecureBuffer(std::string_view(formatted));
  crypto::secure_wipe(plain);
  crypto::secure_wipe(formatted);
  return blob;
}

void save_recovery_blob(const fs::path& db_path, std::span<const unsigned char> image) {
  try {
    write_atomic(rcv_path_for_db(db_path), image);
  } catch (const std::system_error& e) {
    throw KeyFileError(KeyFileError::Kind::Io, std::string("write .rcv failed: ") + e.code().message());
  }
}

// Tells whether a plausible file is there, without any key derivation. A missing, unreadable,
// wrongly sized or wrongly marked file gives the default status rather than an error.
RecoveryStatus recovery_status(const fs::path& db_path) {
  const fs::path p = rcv_path_for_db(db_path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return {};
  SmallFile f;
  try {
    f = read_small_file(p, kRcvSize);
  } catch (const std::exception&) {
    return {};
  }
  // The size test goes first, since the magic and the creation time are read from the buffer
  // without a further check.
  if (f.size != kRcvSize || std::memcmp(f.bytes.data(), kRcvMagic, 4) != 0) return {};
  return {true, get_le<std::uint64_t>(f.bytes.data() + 8)};
}

void delete_recovery(const fs::path& db_path) {
  const fs::path p = rcv_path_for_db(db_path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(p, ec))) return;
  // remove also returns false, with ec clear, when the file vanished after the check above; that
  // is the wanted outcome, so only a set ec throws.
  if (!fs::remove(p, ec) && ec) throw KeyFileError(KeyFileError::Kind::Io, "remove .rcv failed: " + ec.message());
}

MasterKey open_recovery_image(std::span<const unsigned char> image, std::string_view code) {
  const RcvFile f = parse_rcv(image);

  // Only spaces and hyphens are separators; any other stray character makes it not a code.
  crypto::SecureBuffer cleaned(code.size());
  // Counts the characters kept. cleaned has room for the whole code, and only its first n bytes
  // are decoded.
  std::size_t n = 0;
  for (char c : code) {
    if (c != ' ' && c != '-') cleaned[n++] = static_cast<unsigned char>(c);
  }
  crypto::SecureBuffer entropy;
  // Decoding comes before Argon2, so a mistyped character outside the alphabet is turned down
  // without the costly derivation.
  try {
    std::vector<unsigned char> decoded = crockford_decode(cleaned.view().substr(0, n));
    entropy = crypto::SecureBuffer(std::span<const unsigned char>(decoded));
    crypto::secure_wipe(decoded.data(), decoded.size());
  } catch (const std::invalid_argument&) {
    throw KeyFileError(KeyFileError::Kind::WrongSecret, std::string(kInvalidCode));
  }

  // The costs were read from the image, so they are checked before Argon2 spends memory and time
  // by them.
  if (auto err = crypto::argon2_params_error(f.params)) throw malformed("argon2 params error: " + std::string(*err));
  crypto::SecureBuffer k;
  try {
    k = crypto::argon2id(entropy.bytes(), f.salt, f.params, 32);
  } catch (const crypto::Argon2Error& e) {
    throw internal(std::string("argon2: ") + e.what());
  }
  std::array<unsigned char, 48> sealed;
  std::memcpy(sealed.data(), f.encrypted_key.data(), 32);
  std::memcpy(sealed.data() + 32, f.tag.data(), 16);
  std::optional<crypto::SecureBuffer> plain;
  try {
    plain = crypto::aes256gcm_open(k.bytes(), f.nonce, sealed, crypto::kRecoveryLabel);
  } catch (const crypto::CryptoError& e) {
    throw internal(std::string("AES-GCM decrypt: ") + e.what());
  }
  // plain is empty when the tag does not verify, as with a well-formed code that belongs to
  // another image.
  if (!plain || plain->size() != MasterKey::kSize) {
    throw KeyFileError(KeyFileError::Kind::WrongSecret, std::string(kInvalidCode));
  }
  return MasterKey::from_bytes(plain->bytes());
}

MasterKey unlock_with_recovery_code(const fs::path& db_path, std::string_view code) {
  const fs::path p = rcv_path_for_db(db_path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    // Only a path that does not exist counts as Missing. Other failures, such as EACCES on a
    // directory, are reported as Io, so they are not mistaken for a vault without recovery.
    if (errno == ENOENT || errno == ENOTDIR) throw KeyFileError(KeyFileError::Kind::Missing, "no .rcv file found");
    throw KeyFileError(KeyFileError::Kind::Io, std::string("io error reading .rcv: ") + std::strerror(errno));
  }
  SmallFile f;
  try {
    f = read_small_file(p, kRcvSize);
  } catch (const std::system_error& e) {
    throw KeyFileError(KeyFileError::Kind::Io, std::string("io error reading .rcv: ") + e.code().message());
  }
  if (f.size != kRcvSize) throw malformed("invalid .rcv size: expected 104, got " + std::to_string(f.size));
  return open_recovery_image(f.bytes, code);
}

}  // namespace tolvarek_desktop::db
