/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP interface, either in one call or as
 * a stream. Both paths build their context in make_ctx and feed the associated data before any
 * message bytes. The one-call form stores the tag straight after the ciphertext; the stream hands
 * it over separately. Misuse and library failures throw CryptoError, while data that fails
 * authentication gives an empty optional or false. The caller supplies the nonce and must never
 * repeat it under the same key, since GCM loses its protection then.
 */
#include "crypto/aead.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "crypto/error.h"

namespace tolvarek_desktop::crypto {

namespace {

// Lets the unique_ptr release the context on every path, including when a later step throws.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CtxPtr make_ctx(std::span<const unsigned char> key, std::span<const unsigned char> nonce, bool encrypt) {
  // OpenSSL receives bare pointers and reads as many bytes as the cipher needs, so a short key or
  // nonce has to be stopped here.
  if (key.size() != kAesGcmKeySize) throw CryptoError("invalid AES-256-GCM key length");
  if (nonce.size() != kAesGcmNonceSize) throw CryptoError("invalid AES-GCM nonce length");
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoError("cipher context allocation failed");
  // The order matters: choose the cipher, set the nonce length, and only then load the key and
  // nonce, which are read using that length.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    throw CryptoError("cipher initialisation failed");
  }
  return ctx;
}

void check_len(std::size_t n) {
  // EVP lengths are int, so this runs before each narrowing cast in the one-call functions and
  // add_aad.
  if (n > static_cast<std::size_t>(INT_MAX) - 64) throw CryptoError("input too long");
}

void add_aad(EVP_CIPHER_CTX* ctx, std::string_view aad) {
  if (aad.empty()) return;
  check_len(aad.size());
  int len = 0;
  // A null output pointer marks the bytes as associated data: authenticated but not encrypted.
  // They must go in before the message.
  if (EVP_CipherUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                       static_cast<int>(aad.size())) != 1) {
    throw CryptoError("cipher associated data failed");
  }
}

}  // namespace

std::vector<unsigned char> aes256gcm_seal(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                          std::span<const unsigned char> plaintext, std::string_view aad) {
  check_len(plaintext.size());
  CtxPtr ctx = make_ctx(key, nonce, true);
  add_aad(ctx.get(), aad);
  std::vector<unsigned char> out(plaintext.size() + kAesGcmTagSize);
  int len = 0;
  // An empty plaintext skips the update, and the result is then the tag alone.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
    throw CryptoError("encryption failed");
  }
  int tail = 0;
  // GCM adds no bytes at this step, but it completes the tag, which can be read only afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) throw CryptoError("encryption failed");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                          out.data() + plaintext.size()) != 1) {
    throw CryptoError("encryption tag failed");
  }
  return out;
}

std::optional<SecureBuffer> aes256gcm_open(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                           std::span<const unsigned char> ciphertext_and_tag, std::string_view aad) {
  CtxPtr ctx = make_ctx(key, nonce, false);
  // Too short to hold a tag, so it counts as failed authentication and not as misuse. The key and
  // nonce were checked first, so a wrong length there throws even for such input.
  if (ciphertext_and_tag.size() < kAesGcmTagSize) return std::nullopt;
  check_len(ciphertext_and_tag.size());
  const std::size_t ct_len = ciphertext_and_tag.size() - kAesGcmTagSize;
  add_aad(ctx.get(), aad);
  // Holds plaintext that is not yet authenticated. It is returned only after the final call
  // accepts the tag.
  SecureBuffer out(ct_len);
  int len = 0;
  if (ct_len &&
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext_and_tag.data(), static_cast<int>(ct_len)) != 1) {
    throw CryptoError("decryption failed");
  }
  // The expected tag must be set before the final call, which does the comparison. The cast is
  // needed because the control function takes a non-const pointer.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                          const_cast<unsigned char*>(ciphertext_and_tag.data() + ct_len)) != 1) {
    throw CryptoError("decryption tag set-up failed");
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) return std::nullopt;  // tag mismatch
  return out;
}

struct Aes256GcmStream::Impl {
  CtxPtr ctx;
  // Set before the final library call, so a finish that throws or fails cannot be tried again on
  // the same context.
  bool finished = false;
};

Aes256GcmStream::Aes256GcmStream(Direction direction, std::span<const unsigned char> key,
                                 std::span<const unsigned char> nonce, std::string_view aad)
    : impl_(std::make_unique<Impl>()) {
  impl_->ctx = make_ctx(key, nonce, direction == Direction::Seal);
  add_aad(impl_->ctx.get(), aad);
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
Aes256GcmStream::~Aes256GcmStream() = default;

// May be called repeatedly to continue the same message. `out` needs room for in.size() bytes, as
// GCM gives one byte out for each byte in.
void Aes256GcmStream::update(std::span<const unsigned char> in, unsigned char* out) {
  if (impl_->finished) throw CryptoError("cipher updated after finish");
  // The library counts in int: large inputs go in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  // An input of 2.5 GiB runs as slices of 1, 1 and 0.5 GiB.
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t n = std::min(kSlice, in.size() - done);
    int len = 0;
    if (EVP_CipherUpdate(impl_->ctx.get(), out + done, &len, in.data() + done, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(len) != n)
      throw CryptoError("cipher update failed");
    done += n;
  }
}

std::array<unsigned char, kAesGcmTagSize> Aes256GcmStream::finish_seal() {
  if (impl_->finished) throw CryptoError("cipher finished twice");
  impl_->finished = true;
  // Nothing is expected in this buffer; it gives the final call a valid place to write.
  unsigned char tail[16];
  int len = 0;
  if (EVP_EncryptFinal_ex(impl_->ctx.get(), tail, &len) != 1) throw CryptoError("encryption failed");
  std::array<unsigned char, kAesGcmTagSize> tag{};
  if (EVP_CIPHER_CTX_ctrl(impl_->ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1)
    throw CryptoError("encryption tag failed");
  return tag;
}

// When opening, update has already handed out plaintext, so the caller must not rely on any of it
// until this returns true, and must discard it on false.
bool Aes256GcmStream::finish_open(std::span<const unsigned char> tag) {
  if (impl_->finished) throw CryptoError("cipher finished twice");
  impl_->finished = true;
  // A tag of the wrong size is a failed authentication, and the stream stays finished.
  if (tag.size() != kAesGcmTagSize) return false;
  if (EVP_CIPHER_CTX_ctrl(impl_->ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          const_cast<unsigned char*>(tag.data())) != 1)
    throw CryptoError("decryption tag set-up failed");
  unsigned char tail[16];
  int len = 0;
  return EVP_DecryptFinal_ex(impl_->ctx.get(), tail, &len) == 1;
}

}  // namespace tolvarek_desktop::crypto
