/*
 * Checks Argon2id derivation against a published vector, then the limits on its costs and the
 * errors it raises. Costs can be checked on their own, which returns an optional message, or
 * through a derivation, which throws the same wording. Apart from the reference vector, the
 * derivations use tiny memory costs to stay quick.
 */
#include <gtest/gtest.h>

#include "crypto/argon2id.h"
#include "crypto/encoding.h"

using namespace tolvarek_desktop::crypto;

namespace {
// The span borrows the characters without copying them, so the text must outlive it; the callers
// here pass literals.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
}  // namespace

TEST(Argon2id, ReferenceImplementationVector) {
  // Argon2id v1.3, t=2, m=64 MiB, p=1 from the reference implementation's own test suite.
  auto out = argon2id("password", bytes_of("somesalt"), Argon2Params{65536, 2, 1}, 32);
  EXPECT_EQ(hex_encode(out.bytes()), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(Argon2id, ParameterErrorsInOurOrderAndWording) {
  struct Case {
    Argon2Params params;
    const char* expected;  // nullptr: accepted
  };
  const Case cases[] = {
      {{8, 1, 1}, nullptr},
      {{47104, 1, 1}, nullptr},
      {{1024 * 1024, 10, 8}, nullptr},
      {{7, 1, 1}, "memory cost is too small"},
      {{16, 1, 4}, "memory cost is too small"},  // below 8 x lanes
      {{0, 0, 0}, "memory cost is too small"},   // memory is checked first
      {{8, 0, 0}, "time cost is too small"},     // then time, before lanes
      {{8, 1, 0}, "not enough threads"},
      {{1024 * 1024 + 1, 1, 1}, "memory cost is too large"},
      {{0xFFFFFFFF, 1, 1}, "memory cost is too large"},
      {{8, 11, 1}, "time cost is too large"},
      {{0xFFFFFFFF, 0xFFFFFFFF, 9}, "memory cost is too large"},
      {{1024, 1, 9}, "too many threads"},
      {{1024, 1, 0x20000001}, "memory cost is too small"},  // 8 x lanes would wrap to 8 in 32 bits
  };
  for (const Case& c : cases) {
    auto err = argon2_params_error(c.params);
    if (c.expected) {
      // Stops the test before the dereference below, which needs a message to be present.
      ASSERT_TRUE(err) << c.expected;
      EXPECT_EQ(*err, c.expected);
    } else {
      EXPECT_FALSE(err) << *err;
    }
  }
}

// The two kinds tell apart who refused. Eleven passes exceed the cost limit, so the parameter
// check answers; the four-byte salt comes with valid costs and is turned down by the library.
TEST(Argon2id, DerivationRefusesBadCostsAndReportsLibraryErrors) {
  try {
    argon2id("pw", bytes_of("saltsalt"), Argon2Params{8, 11, 1}, 32);
    FAIL();
  } catch (const Argon2Error& e) {
    EXPECT_EQ(e.kind(), Argon2Error::Kind::Params);
    EXPECT_STREQ(e.what(), "time cost is too large");
  }
  try {
    argon2id("pw", bytes_of("salt"), Argon2Params{8, 1, 1}, 32);
    FAIL();
  } catch (const Argon2Error& e) {
    EXPECT_EQ(e.kind(), Argon2Error::Kind::Hash);
    EXPECT_STREQ(e.what(), "Salt is too short");
  }
}

// The first comparison shows that equal inputs repeat the same key. Each later one changes a
// single input: a trailing space, letter case, one salt byte or the memory cost.
TEST(Argon2id, PasswordsAreTakenByteForByte) {
  const Argon2Params cheap{8, 1, 1};
  auto a = argon2id("secret", bytes_of("saltsalt"), cheap, 32);
  EXPECT_TRUE(a == argon2id("secret", bytes_of("saltsalt"), cheap, 32));
  EXPECT_FALSE(a == argon2id("secret ", bytes_of("saltsalt"), cheap, 32));
  EXPECT_FALSE(a == argon2id("Secret", bytes_of("saltsalt"), cheap, 32));
  EXPECT_FALSE(a == argon2id("secret", bytes_of("saltsalu"), cheap, 32));
  EXPECT_FALSE(a == argon2id("secret", bytes_of("saltsalt"), Argon2Params{16, 1, 1}, 32));
}
