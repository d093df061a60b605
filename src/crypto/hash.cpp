/*
 * Computes SHA-256 over memory, over pieces and over files, and compares texts in constant time.
 * Sha256 wraps an OpenSSL digest context: the constructor starts it, update may be called
 * repeatedly, and finish may succeed once, after which both throw CryptoError. The two free hash
 * functions are built on that class; the file one feeds it a block at a time, so memory use does
 * not grow with the file.
 */
#include "crypto/hash.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "crypto/error.h"

namespace tolvarek_desktop::crypto {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  bool finished = false;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    throw CryptoError("sha256 init failed");
  }
}

Sha256::~Sha256() = default;

Sha256& Sha256::update(std::span<const unsigned char> data) {
  if (impl_->finished) throw CryptoError("sha256 updated after finish");
  if (!data.empty() && EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) {
    throw CryptoError("sha256 update failed");
  }
  return *this;
}

Sha256& Sha256::update(std::string_view text) {
  return update(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Sha256Digest Sha256::finish() {
  if (impl_->finished) throw CryptoError("sha256 finished twice");
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) != 1 || len != out.size()) {
    throw CryptoError("sha256 final failed");
  }
  impl_->finished = true;
  return out;
}

Sha256Digest sha256(std::span<const unsigned char> data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp reads every byte instead of stopping at the first difference. Empty views may
  // hold null pointers and skip it.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Sha256Digest sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno ? errno : ENOENT, std::generic_category());
  Sha256 hash;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so trying again loses nothing.
      if (errno == EINTR) continue;
      ::close(fd);
      throw std::system_error(EIO, std::generic_category());
    }
    // A read may return less than a full buffer, so only the n bytes just read are hashed.
    hash.update(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return hash.finish();
}

}  // namespace tolvarek_desktop::crypto
