/*
 * Fills buffers from OpenSSL's random generator and throws when it fails, so a normal return means
 * that the whole buffer was filled.
 */
#include "crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

#include "crypto/error.h"

namespace tolvarek_desktop::crypto {

void random_bytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int length, so larger requests are split.
    std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      throw CryptoError("random source failure: " + std::to_string(ERR_get_error()));
    }
    done += chunk;
  }
}

SecureBuffer random_secret(std::size_t size) {
  SecureBuffer out(size);
  random_bytes(out.bytes());
  return out;
}

}  // namespace tolvarek_desktop::crypto
