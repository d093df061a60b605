/*
 * Holds secret bytes in an owned heap block and overwrites them before the block is freed.
 * Destruction, assignment and resize release old storage through clear, which does the wipe, so
 * new code that replaces data_ must go through it too. data_ is null when size_ is 0.
 */
#include "crypto/secure_buffer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace tolvarek_desktop::crypto {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data && size) OPENSSL_cleanse(data, size);
}

void secure_wipe(std::string& text) noexcept {
  // The whole capacity: a shorter assignment may have left secret bytes past size().
  text.resize(text.capacity());
  // Growing to exactly capacity() does not reallocate, so this is still the block that held the
  // secret.
  secure_wipe(text.data(), text.size());
  text.clear();
}

SecureBuffer::SecureBuffer(std::size_t size) : data_(size ? new unsigned char[size]() : nullptr), size_(size) {}

SecureBuffer::SecureBuffer(const void* data, std::size_t size) : SecureBuffer(size) {
  if (size) std::memcpy(data_.get(), data, size);
}

SecureBuffer::~SecureBuffer() { clear(); }

SecureBuffer::SecureBuffer(const SecureBuffer& other) : SecureBuffer(other.data(), other.size()) {}

SecureBuffer& SecureBuffer::operator=(const SecureBuffer& other) {
  if (this != &other) {
    // Copied first, so a failed allocation leaves this buffer unchanged.
    SecureBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
  // The move resets only data_; without this, other would still claim bytes it no longer has.
  other.size_ = 0;
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  if (this != &other) {
    // Assigning data_ directly would free the old block unwiped.
    clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

void SecureBuffer::resize(std::size_t new_size) {
  if (new_size == size_) return;
  SecureBuffer next(new_size);
  if (size_) std::memcpy(next.data(), data_.get(), std::min(size_, new_size));
  *this = std::move(next);
}

void SecureBuffer::clear() noexcept {
  secure_wipe(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

bool SecureBuffer::operator==(const SecureBuffer& other) const noexcept {
  if (size_ != other.size_) return false;
  return size_ == 0 || CRYPTO_memcmp(data_.get(), other.data_.get(), size_) == 0;
}

}  // namespace tolvarek_desktop::crypto
