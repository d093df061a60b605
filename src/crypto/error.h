#pragma once

#include <stdexcept>
#include <string>

namespace tolvarek_desktop::crypto {

// A failure of the crypto library itself (random source, cipher set-up). Callers embed the text
// in their own messages; it never carries key material.
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tolvarek_desktop::crypto
