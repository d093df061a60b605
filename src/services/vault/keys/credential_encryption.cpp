/*
 * Seals credentials into printable text and opens them again with AES-GCM, under a subkey hashed
 * from the master key and a label. The prefix marks sealed values and is checked before any
 * decoding. Failures in sealing or opening reach the caller as CredentialError, with a text naming
 * the step that failed.
 */
#include "services/vault/keys/credential_encryption.h"

#include <stdexcept>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/error.h"
#include "crypto/hash.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "runtime/env.h"

namespace tolvarek_desktop::services {

crypto::SecureBuffer derive_subkey(std::span<const unsigned char> master_key, std::string_view label) {
  if (master_key.size() != 32) throw std::invalid_argument("master key must be 32 bytes");
  crypto::Sha256 h;
  h.update(master_key).update(label);
  crypto::Sha256Digest d = h.finish();
  crypto::SecureBuffer out(d.data(), d.size());
  // The digest is a plain copy of the subkey, so it is wiped once the secure buffer holds its own.
  crypto::secure_wipe(d.data(), d.size());
  return out;
}

crypto::SecureBuffer derive_smtp_subkey(std::span<const unsigned char> master_key) {
  return derive_subkey(master_key, crypto::kSmtpCredentialLabel);
}

bool is_encrypted_credential(std::string_view stored) {
  return stored.size() >= kCredentialPrefix.size() && stored.substr(0, kCredentialPrefix.size()) == kCredentialPrefix;
}

std::string encrypt_credential(std::span<const unsigned char> subkey, std::string_view credential) {
  try {
    // The blob starts as the nonce alone, freshly random for each call because AES-GCM must not
    // reuse a nonce under one key. The sealed bytes are appended after it: a 10-byte credential
    // gives 12 + 10 + 16 = 38 bytes before Base64.
    std::vector<unsigned char> blob(crypto::kAesGcmNonceSize);
    crypto::random_bytes(blob);
    std::vector<unsigned char> sealed = crypto::aes256gcm_seal(
        subkey, blob, std::span(reinterpret_cast<const unsigned char*>(credential.data()), credential.size()));
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    return std::string(kCredentialPrefix) + crypto::base64_encode(blob);
  } catch (const crypto::CryptoError& e) {
    throw CredentialError(std::string("encrypt_credential failed: ") + e.what());
  }
}

crypto::SecureBuffer decrypt_credential(std::span<const unsigned char> subkey, std::string_view stored) {
  if (!is_encrypted_credential(stored)) throw CredentialError("missing enc1: prefix");
  std::vector<unsigned char> blob;
  try {
    blob = crypto::base64_decode(stored.substr(kCredentialPrefix.size()));
  } catch (const crypto::Base64Error& e) {
    throw CredentialError(std::string("base64 decode failed: ") + e.what());
  }
  // Must come before the split below, since first() and subspan() require that many bytes. The
  // bare prefix decodes to an empty blob and stops here.
  if (blob.size() < crypto::kAesGcmNonceSize) throw CredentialError("blob too short (missing nonce)");
  std::optional<crypto::SecureBuffer> plain;
  try {
    plain = crypto::aes256gcm_open(subkey, std::span(blob).first(crypto::kAesGcmNonceSize),
                                   std::span(blob).subspan(crypto::kAesGcmNonceSize));
  } catch (const crypto::CryptoError& e) {
    throw CredentialError(std::string("decrypt_credential failed: ") + e.what());
  }
  // An empty result, as opposed to an exception, means the tag did not match: a wrong subkey or
  // altered text.
  if (!plain) throw CredentialError("decrypt_credential failed: authentication failed");
  // Authentication proves the bytes are those that were sealed, not that they are text, so this is
  // checked separately.
  if (!runtime::is_valid_utf8(plain->view())) {
    throw CredentialError("utf8 decode failed: invalid utf-8 sequence");
  }
  return std::move(*plain);
}

}  // namespace tolvarek_desktop::services
