/*
 * Checks BLAKE2b-512 against a known digest, hashing "abc" once in a single call and once in
 * pieces with an empty update between them.
 */
#include "crypto/blake2b.h"

#include <gtest/gtest.h>

#include "crypto/encoding.h"
#include "crypto/error.h"

namespace tolvarek_desktop::crypto {
namespace {

// RFC 7693, appendix A.
TEST(Blake2b512, MatchesTheReferenceVectorWholeAndInPieces) {
  const std::string abc = "abc";
  const std::string expected =
      "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
      "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
  EXPECT_EQ(hex_encode(blake2b512(std::span(reinterpret_cast<const unsigned char*>(abc.data()), abc.size()))),
            expected);
  Blake2b512 h;
  h.update("a").update("").update("bc");
  EXPECT_EQ(hex_encode(h.finish()), expected);
  // Finishing ends the object's use: more input throws instead of starting a new digest.
  EXPECT_THROW(h.update("x"), CryptoError);
}

}  // namespace
}  // namespace tolvarek_desktop::crypto
