/*
 * Derives key bytes with OpenSSL's HKDF: the inputs are described in a parameter list, one derive
 * call runs both extract and expand, and the result lands in a SecureBuffer.
 */
#include "crypto/kdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "crypto/error.h"

namespace tolvarek_desktop::crypto {

SecureBuffer hkdf_sha256(std::span<const unsigned char> ikm, std::span<const unsigned char> salt, std::string_view info,
                         std::size_t out_len) {
  // HKDF numbers its blocks with one byte, so SHA-256 can give at most 255 blocks of 32, or 8160
  // bytes.
  if (out_len == 0 || out_len > 255 * 32) throw CryptoError("invalid output length");
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) throw CryptoError("HKDF unavailable");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go now.
  EVP_KDF_free(kdf);
  if (!ctx) throw CryptoError("HKDF context allocation failed");

  char digest[] = "SHA256";
  // Room for digest, key, optional salt, info and the end marker. The entries point at the data
  // instead of copying it, so it must stay alive until the derive call returns.
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  // OpenSSL refuses an empty key; a zero-length IKM is legal in RFC 5869 but never used here.
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(ikm.data()), ikm.size());
  if (!salt.empty()) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()), salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();

  SecureBuffer out(out_len);
  int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) throw CryptoError("HKDF derivation failed");
  return out;
}

}  // namespace tolvarek_desktop::crypto
