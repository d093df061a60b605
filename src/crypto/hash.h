#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace tolvarek_desktop::crypto {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::span<const unsigned char> data);

// The SHA-256 of a file, read in pieces of 1 MiB. Throws std::system_error with the error of the
// open (ENOENT, EACCES, ...) or EIO when a read fails.
Sha256Digest sha256_file(const std::filesystem::path& path);

// Equality of two texts whose time depends only on their lengths, for comparing secrets.
bool constant_time_equal(std::string_view a, std::string_view b);

// Incremental SHA-256 for digests over several parts without concatenating secrets.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const unsigned char> data);
  Sha256& update(std::string_view text);
  // Ends the digest; the object cannot be updated afterwards.
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvarek_desktop::crypto
