/*
 * Keeps the vault's Ed25519 signing identity: an encrypted seed and a public key on disk, and the
 * loaded pair in memory. Initialization creates the files if needed, decrypts the seed, and
 * publishes the pair for signing and the public key for reading. A key file this vault cannot
 * decrypt is set aside and replaced by a new pair. The two in-memory values have separate shared
 * mutexes, so reading the public key does not wait on signing. Until initialization succeeds, and
 * again after zeroizing, signing throws SigningKeyUnavailable.
 */
#include "services/vault/keys/crypto_transport.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <system_error>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/error.h"
#include "crypto/hash.h"
#include "crypto/kdf.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "logging/log.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::services {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSaltSize = 16;
// File layout: 16 bytes of salt, 12 of nonce, then the sealed seed. A 32-byte seed gives 28 + 32 +
// 16 = 76 bytes.
constexpr std::size_t kHeaderSize = kSaltSize + crypto::kAesGcmNonceSize;  // 28

std::string error_text(CryptoError::Kind kind, const std::string& detail) {
  switch (kind) {
    case CryptoError::Kind::KeyGeneration: return "key generation failed: " + detail;
    case CryptoError::Kind::Decryption: return "decryption failed: " + detail;
    case CryptoError::Kind::KeyStorage: return "key storage error: " + detail;
    case CryptoError::Kind::SigningKeyUnavailable: return "signing key not available";
  }
  return detail;
}

// Ties the file to one vault through the database key text. The salt comes from the file itself,
// so the same key can be derived again at decryption.
crypto::SecureBuffer protection_key(std::span<const unsigned char> salt, std::string_view db_key_text) {
  try {
    return crypto::hkdf_sha256(
        std::span(reinterpret_cast<const unsigned char*>(db_key_text.data()), db_key_text.size()), salt,
        crypto::kSigningKeyProtectionLabel, 32);
  } catch (const crypto::CryptoError& e) {
    throw CryptoError(CryptoError::Kind::KeyGeneration, std::string("HKDF for signing key protection: ") + e.what());
  }
}

bool file_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A key file this vault cannot open at all (as opposed to one it cannot read from disk).
bool undecryptable(const CryptoError& e) {
  // The detail text must stay identical to the one decrypt_signing_key throws, or a truncated file
  // would be rethrown instead of replaced. Disk read errors are also KeyStorage but carry other
  // details, so they never cause a key to be moved.
  return e.kind() == CryptoError::Kind::Decryption ||
         (e.kind() == CryptoError::Kind::KeyStorage && e.detail() == "encrypted key too short");
}

fs::path free_aside_name(const fs::path& p) {
  fs::path aside = runtime::path_with_suffix(p, ".old");
  // Tries ".old", then ".old.1", ".old.2" and so on. A free name matters because rename would
  // replace an earlier file kept there.
  for (int n = 1; file_exists(aside); ++n) aside = runtime::path_with_suffix(p, ".old." + std::to_string(n));
  return aside;
}

}  // namespace

CryptoError::CryptoError(Kind kind, const std::string& detail)
    : std::runtime_error(error_text(kind, detail)), kind_(kind), detail_(detail) {}

std::vector<unsigned char> encrypt_signing_key(std::span<const unsigned char> seed, std::string_view db_key_text) {
  std::vector<unsigned char> out(kHeaderSize);
  try {
    // One draw fills both the salt and the nonce, so every file gets its own protection key and
    // nonce.
    crypto::random_bytes(out);
  } catch (const crypto::CryptoError& e) {
    throw CryptoError(CryptoError::Kind::KeyGeneration, std::string("random source: ") + e.what());
  }
  crypto::SecureBuffer key = protection_key(std::span(out).first(kSaltSize), db_key_text);
  try {
    std::vector<unsigned char> sealed =
        crypto::aes256gcm_seal(key.bytes(), std::span(out).subspan(kSaltSize, crypto::kAesGcmNonceSize), seed);
    out.insert(out.end(), sealed.begin(), sealed.end());
  } catch (const crypto::CryptoError& e) {
    throw CryptoError(CryptoError::Kind::KeyGeneration, std::string("AES encrypt seed: ") + e.what());
  }
  return out;
}

crypto::Ed25519KeyPair decrypt_signing_key(std::span<const unsigned char> file_bytes, std::string_view db_key_text) {
  // Guards the fixed-offset slices below. An empty file also ends here and counts as
  // undecryptable.
  if (file_bytes.size() < kHeaderSize) throw CryptoError(CryptoError::Kind::KeyStorage, "encrypted key too short");
  crypto::SecureBuffer key = protection_key(file_bytes.first(kSaltSize), db_key_text);
  std::optional<crypto::SecureBuffer> seed;
  try {
    seed = crypto::aes256gcm_open(key.bytes(), file_bytes.subspan(kSaltSize, crypto::kAesGcmNonceSize),
                                  file_bytes.subspan(kHeaderSize));
  } catch (const crypto::CryptoError& e) {
    throw CryptoError(CryptoError::Kind::Decryption, std::string("AES decrypt seed: ") + e.what());
  }
  if (!seed) throw CryptoError(CryptoError::Kind::Decryption, "AES decrypt seed: authentication failed");
  // Authenticated content can still have the wrong size, and an Ed25519 seed is exactly 32 bytes.
  if (seed->size() != 32) throw CryptoError(CryptoError::Kind::Decryption, "invalid seed length");
  return crypto::Ed25519KeyPair::from_seed(seed->bytes());
}

std::string practitioner_kid_sync(const crypto::Ed25519PublicKey& public_key) {
  // The key id is the SHA-256 of the public key as 64 hex characters, so it can be recomputed from
  // the public key alone.
  return crypto::hex_encode(crypto::sha256(public_key));
}

fs::path CryptoTransportService::key_path() const { return fs::path(keys_dir_) / kSigningKeyFile; }
fs::path CryptoTransportService::pub_path() const { return fs::path(keys_dir_) / kVerifyingKeyFile; }

void CryptoTransportService::generate_and_store_keypair(std::string_view db_key_text) {
  const fs::path dir(keys_dir_);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw CryptoError(CryptoError::Kind::KeyStorage, "create keys dir: " + ec.message());
  // The directory holds the practitioner's identity key: owner only.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw CryptoError(CryptoError::Kind::KeyStorage, "create keys dir: " + ec.message());

  // Generation sits in a lambda so that `pair` is initialized directly while a crypto failure is
  // still translated to CryptoError.
  crypto::Ed25519KeyPair pair = [] {
    try {
      return crypto::Ed25519KeyPair::generate();
    } catch (const crypto::CryptoError& e) {
      throw CryptoError(CryptoError::Kind::KeyGeneration, e.what());
    }
  }();
  std::vector<unsigned char> file = encrypt_signing_key(pair.seed().bytes(), db_key_text);
  try {
    // The private file goes first. If the public one then fails, the pair is incomplete and the
    // next initialization generates again.
    runtime::write_atomic(key_path(), file);
  } catch (const std::system_error& e) {
    throw CryptoError(CryptoError::Kind::KeyStorage, "write signing key: " + e.code().message());
  }
  try {
    runtime::write_atomic(pub_path(), pair.public_key());
  } catch (const std::system_error& e) {
    throw CryptoError(CryptoError::Kind::KeyStorage, "write verifying key: " + e.code().message());
  }
  TLOG_INFO("crypto", "signing keypair generated and stored");
}

void CryptoTransportService::move_keys_aside() {
  for (const fs::path& p : {key_path(), pub_path()}) {
    // Either file may be missing; whichever exists is moved.
    if (!file_exists(p)) continue;
    const fs::path aside = free_aside_name(p);
    std::error_code ec;
    fs::rename(p, aside, ec);
    if (ec) throw CryptoError(CryptoError::Kind::KeyStorage, "move undecryptable key aside: " + ec.message());
  }
}

void CryptoTransportService::initialize(std::string_view db_key_text) {
  // Both files must exist; if either is missing, a new pair is written for both. The public file
  // is tested for presence only, as the public key used later comes from the decrypted seed.
  if (!file_exists(pub_path()) || !file_exists(key_path())) {
    TLOG_INFO("crypto", "no signing keypair found, generating");
    generate_and_store_keypair(db_key_text);
  }

  auto read_key_file = [&] {
    try {
      runtime::SmallFile f = runtime::read_small_file(key_path(), 4096);
      // The read is capped at 4096 bytes, so a mismatch with the real size means the content was
      // cut. That is an error here, not a reason to replace the key.
      if (f.bytes.size() != f.size) {
        throw CryptoError(CryptoError::Kind::KeyStorage, "read signing key: file too large");
      }
      return std::move(f.bytes);
    } catch (const std::system_error& e) {
      throw CryptoError(CryptoError::Kind::KeyStorage, "read signing key: " + e.code().message());
    }
  };

  std::vector<unsigned char> file = read_key_file();
  std::optional<crypto::Ed25519KeyPair> pair;
  try {
    pair = decrypt_signing_key(file, db_key_text);
  } catch (const CryptoError& e) {
    // Read errors and key-derivation failures leave the files untouched, since the key may still
    // be good.
    if (!undecryptable(e)) throw;
    // Left by another vault or damaged: unusable for good. Keep the files for inspection and
    // give this vault a working identity instead of unlocking without one every time.
    TLOG_WARN("crypto", "signing key cannot be decrypted by this vault — moved aside, generating a new pair",
              {"error", e.what()});
    // Must precede generation, which writes to the same paths and would otherwise overwrite the
    // files being kept.
    move_keys_aside();
    generate_and_store_keypair(db_key_text);
    crypto::secure_wipe(file.data(), file.size());
    // Reads the new file back instead of keeping the generated pair, so what gets loaded is proven
    // to be decryptable from disk. A second failure is not caught and reaches the caller.
    file = read_key_file();
    pair = decrypt_signing_key(file, db_key_text);
  }
  crypto::secure_wipe(file.data(), file.size());

  // Copied out before the pair is moved into the member, because `pair` is not usable for this
  // afterwards.
  const crypto::Ed25519PublicKey pub = pair->public_key();
  {
    std::unique_lock lock(signing_mutex_);
    signing_key_ = std::move(pair);  // the previous seed is wiped by its SecureBuffer
  }
  {
    std::unique_lock lock(public_mutex_);
    public_key_ = pub;
  }
  TLOG_INFO("crypto", "signing key loaded", {"kid", practitioner_kid_sync(pub)});
}

crypto::Ed25519Signature CryptoTransportService::sign_message(std::span<const unsigned char> message) const {
  // Shared, so several threads can sign at once, while zeroizing waits until running signatures
  // have finished.
  std::shared_lock lock(signing_mutex_);
  if (!signing_key_) throw CryptoError(CryptoError::Kind::SigningKeyUnavailable, "");
  return signing_key_->sign(message);
}

std::optional<crypto::Ed25519PublicKey> CryptoTransportService::verifying_key_bytes() const {
  std::shared_lock lock(public_mutex_);
  return public_key_;
}

bool CryptoTransportService::has_signing_key() const {
  std::shared_lock lock(signing_mutex_);
  return signing_key_.has_value();
}

void CryptoTransportService::zeroize_keys() {
  std::unique_lock signing(signing_mutex_);
  signing_key_.reset();
  // Taken while the signing lock is still held. No other method here holds both locks, so this
  // nesting cannot deadlock; new code that needs both should keep this order.
  std::unique_lock pub(public_mutex_);
  public_key_.reset();
  TLOG_INFO("crypto", "signing keys zeroized");
}

}  // namespace tolvarek_desktop::services
