#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

namespace tolvarek_desktop::crypto {

using Blake2b512Digest = std::array<unsigned char, 64>;

// BLAKE2b with a 64-byte output and no key: the pre-hash of minisign's "ED" signatures.
Blake2b512Digest blake2b512(std::span<const unsigned char> data);

// Incremental form, for data that arrives in pieces (a download).
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  Blake2b512& update(std::span<const unsigned char> data);
  Blake2b512& update(std::string_view text);
  // Ends the digest; the object cannot be updated afterwards.
  Blake2b512Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvarek_desktop::crypto
