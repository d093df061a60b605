#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tolvarek_desktop::crypto {

// Overwrites memory in a way the compiler cannot drop.
void secure_wipe(void* data, std::size_t size) noexcept;
// Wipes the whole capacity of a string that held a secret, then empties it.
void secure_wipe(std::string& text) noexcept;

// Owned bytes that are overwritten with zeros whenever they are released: keys, passwords,
// recovery codes and their hex or text forms live here, never in std::string.
class SecureBuffer {
 public:
  SecureBuffer() noexcept = default;
  // `size` zero bytes.
  explicit SecureBuffer(std::size_t size);
  SecureBuffer(const void* data, std::size_t size);
  explicit SecureBuffer(std::string_view text) : SecureBuffer(text.data(), text.size()) {}
  explicit SecureBuffer(std::span<const unsigned char> bytes) : SecureBuffer(bytes.data(), bytes.size()) {}
  ~SecureBuffer();

  SecureBuffer(const SecureBuffer& other);
  SecureBuffer& operator=(const SecureBuffer& other);
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;

  unsigned char* data() noexcept { return data_.get(); }
  const unsigned char* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  unsigned char& operator[](std::size_t i) noexcept { return data_[i]; }
  unsigned char operator[](std::size_t i) const noexcept { return data_[i]; }

  std::span<unsigned char> bytes() noexcept { return {data_.get(), size_}; }
  std::span<const unsigned char> bytes() const noexcept { return {data_.get(), size_}; }
  // The bytes as text (a password or a hex key); valid while the buffer lives.
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_.get()), size_}; }

  // Keeps the first min(size, new_size) bytes; new bytes are zero; the old storage is wiped.
  void resize(std::size_t new_size);
  // Wipes and empties.
  void clear() noexcept;

  // Constant-time comparison of contents (lengths are not secret).
  bool operator==(const SecureBuffer& other) const noexcept;

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace tolvarek_desktop::crypto
