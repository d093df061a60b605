/*
 * Checks the step that turns a password, a salt and Argon2 costs into a 32-byte key. Equal inputs
 * must give equal keys, and changing one input must change the key, or a stored file could not be
 * reopened or would ignore part of its header. Failures are sorted by cause: unusable costs count
 * as a malformed file, other library errors as internal.
 */
#include "database/key_files/password_key.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "database/master_key.h"

using namespace tolvarek_desktop;
using db::KeyFileError;

namespace {

// Memory in KiB, passes, lanes. Eight KiB is the least Argon2 accepts for one lane, which keeps
// the many derivations quick.
constexpr crypto::Argon2Params kCheap{8, 1, 1};
const std::array<unsigned char, 16> kSalt{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                          0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

}  // namespace

TEST(PasswordKey, ThirtyTwoBytesThatDependOnPasswordSaltAndCosts) {
  const crypto::SecureBuffer key = db::derive_password_key("correct horse battery", kSalt, kCheap);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_TRUE(key == db::derive_password_key("correct horse battery", kSalt, kCheap));
  EXPECT_FALSE(key == db::derive_password_key("correct horse batterY", kSalt, kCheap));
  std::array<unsigned char, 16> other_salt = kSalt;
  other_salt[15] ^= 1;
  EXPECT_FALSE(key == db::derive_password_key("correct horse battery", other_salt, kCheap));
  EXPECT_FALSE(key == db::derive_password_key("correct horse battery", kSalt, {8, 2, 1}));
}

TEST(PasswordKey, CostsAreDamageAndOtherFailuresAreInternal) {
  struct Case {
    const char* name;
    crypto::Argon2Params params;
    std::size_t salt_size;
    const char* prefix;
    KeyFileError::Kind kind;
  };
  const Case cases[] = {
      {"memory below the minimum", {1, 1, 1}, 16, "argon2 params error: ", KeyFileError::Kind::Malformed},
      {"no lanes", {8, 1, 0}, 16, "argon2 params error: ", KeyFileError::Kind::Malformed},
      {"salt too short for the library", kCheap, 4, "argon2 hash error: ", KeyFileError::Kind::Internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Passes the first salt_size bytes of kSalt, so a case may use at most 16; four is below
      // Argon2's minimum of eight.
      db::derive_password_key("pw", std::span<const unsigned char>(kSalt.data(), c.salt_size), c.params);
      ADD_FAILURE() << "derived a key";
    } catch (const KeyFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
      // The prefix alone is not enough: the message must go on to say what failed.
      EXPECT_GT(std::string(e.what()).size(), std::string(c.prefix).size()) << "no reason given";
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}
