/*
 * Makes Ed25519 key pairs, signs with them and verifies signatures through OpenSSL's EVP
 * interface. A pair keeps only the raw seed and public key; sign rebuilds the OpenSSL private key
 * from the seed on each call. Signing and key set-up throw CryptoError on failure, while
 * verification answers with a plain bool.
 */
#include "crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "crypto/error.h"
#include "crypto/random.h"

namespace tolvarek_desktop::crypto {

namespace {
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

PkeyPtr private_key(const SecureBuffer& seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw CryptoError("Ed25519 key set-up failed");
  return key;
}
}  // namespace

// The temporary secret lives until from_seed has copied it, then is wiped.
Ed25519KeyPair Ed25519KeyPair::generate() { return from_seed(random_secret(32).bytes()); }

Ed25519KeyPair Ed25519KeyPair::from_seed(std::span<const unsigned char> seed) {
  if (seed.size() != 32) throw CryptoError("Ed25519 seed must be 32 bytes");
  SecureBuffer s(seed);
  PkeyPtr key = private_key(s);
  Ed25519PublicKey pub{};
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    throw CryptoError("Ed25519 public key computation failed");
  }
  return Ed25519KeyPair(std::move(s), pub);
}

Ed25519Signature Ed25519KeyPair::sign(std::span<const unsigned char> message) const {
  PkeyPtr key = private_key(seed_);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  Ed25519Signature sig{};
  std::size_t len = sig.size();
  // Ed25519 hashes the message itself, so no digest is named, and the whole message must be passed
  // in one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size()) {
    throw CryptoError("Ed25519 signing failed");
  }
  return sig;
}

// False covers a rejected key or a failed set-up as well as a bad signature, so a caller cannot
// tell them apart.
bool ed25519_verify(const Ed25519PublicKey& public_key, std::span<const unsigned char> message,
                    const Ed25519Signature& signature) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means valid; failures can give 0 or a negative value, which would read as true without
  // the comparison.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace tolvarek_desktop::crypto
