#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::services {

inline constexpr std::string_view kSigningKeyFile = "practitioner_signing.key";
inline constexpr std::string_view kVerifyingKeyFile = "practitioner_signing.pub";
inline constexpr std::size_t kSigningKeyFileSize = 76;

class CryptoError : public std::runtime_error {
 public:
  enum class Kind { KeyGeneration, Decryption, KeyStorage, SigningKeyUnavailable };
  // Text: "key generation failed: {}", "decryption failed: {}", "key storage error: {}",
  // "signing key not available".
  CryptoError(Kind kind, const std::string& detail);
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

// Decrypts the 76-byte key file under the database key text (HKDF salt = file bytes 0..15).
crypto::Ed25519KeyPair decrypt_signing_key(std::span<const unsigned char> file_bytes, std::string_view db_key_text);
// The key file image for `seed`: fresh salt and nonce.
std::vector<unsigned char> encrypt_signing_key(std::span<const unsigned char> seed, std::string_view db_key_text);

// SHA-256 of the encoded public key, lower-case hex.
std::string practitioner_kid_sync(const crypto::Ed25519PublicKey& public_key);

// Holds the practitioner's Ed25519 key pair while the vault is unlocked. Created empty with the
// keys directory; unlock loads the pair (`initialize`), lock wipes it (`zeroize_keys`).
class CryptoTransportService {
 public:
  explicit CryptoTransportService(std::string keys_dir) : keys_dir_(std::move(keys_dir)) {}

  const std::string& keys_dir() const { return keys_dir_; }

  // Loads the pair, generating one when either file is missing. A key file that the current
  // vault cannot decrypt (left by another vault, or damaged) is moved aside and a new pair is
  // made, with a warning. Throws CryptoError; on failure the held values are unchanged.
  void initialize(std::string_view db_key_text);
  // Writes a new pair: keys directory 0700, both files 0600, each written atomically.
  void generate_and_store_keypair(std::string_view db_key_text);

  // Throws CryptoError SigningKeyUnavailable while no key is held.
  crypto::Ed25519Signature sign_message(std::span<const unsigned char> message) const;
  std::optional<crypto::Ed25519PublicKey> verifying_key_bytes() const;
  bool has_signing_key() const;

  // Wipes the seed and empties both values; logs "signing keys zeroized".
  void zeroize_keys();

 private:
  std::filesystem::path key_path() const;
  std::filesystem::path pub_path() const;
  void move_keys_aside();

  std::string keys_dir_;
  mutable std::shared_mutex signing_mutex_;
  std::optional<crypto::Ed25519KeyPair> signing_key_;
  mutable std::shared_mutex public_mutex_;
  std::optional<crypto::Ed25519PublicKey> public_key_;
};

}  // namespace tolvarek_desktop::services
