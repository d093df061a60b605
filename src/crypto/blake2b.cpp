/*
 * Computes BLAKE2b-512 through an OpenSSL digest context held in Impl. The constructor starts the
 * digest, update feeds it pieces in order and finish reads the result once; the finished flag
 * turns later calls of either into a CryptoError. The one-shot function runs the same three steps.
 */
#include "crypto/blake2b.h"

#include <openssl/evp.h>

#include "crypto/error.h"

namespace tolvarek_desktop::crypto {

struct Blake2b512::Impl {
  EVP_MD_CTX* ctx = nullptr;
  bool finished = false;
  // Also runs when the constructor throws, since impl_ is already built by then; freeing a null
  // context does nothing.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Blake2b512::Blake2b512() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_blake2b512(), nullptr) != 1) {
    throw CryptoError("blake2b512 init failed");
  }
}

Blake2b512::~Blake2b512() = default;

Blake2b512& Blake2b512::update(std::span<const unsigned char> data) {
  if (impl_->finished) throw CryptoError("blake2b512 updated after finish");
  // An empty span may hold a null pointer, so it never reaches OpenSSL.
  if (!data.empty() && EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) {
    throw CryptoError("blake2b512 update failed");
  }
  return *this;
}

Blake2b512& Blake2b512::update(std::string_view text) {
  return update(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Blake2b512Digest Blake2b512::finish() {
  if (impl_->finished) throw CryptoError("blake2b512 finished twice");
  Blake2b512Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) != 1 || len != out.size()) {
    throw CryptoError("blake2b512 final failed");
  }
  impl_->finished = true;
  return out;
}

Blake2b512Digest blake2b512(std::span<const unsigned char> data) {
  Blake2b512 h;
  h.update(data);
  return h.finish();
}

}  // namespace tolvarek_desktop::crypto
