/*
 * Pins how random bytes become a version 4 UUID string, using fill functions passed in place of
 * the system's random source. One throws after writing, to show that the error reaches the caller
 * and no text comes back; another gives fixed bytes, so the forced bits can be compared exactly.
 * The default source is then sampled for shape and repeats.
 */
#include "crypto/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "crypto/error.h"

using namespace tolvarek_desktop;

namespace {

// Shared by failing_source and its test, which resets it first; a final value of 1 shows that a
// failed source is not retried.
int fills = 0;

void failing_source(std::span<unsigned char> out) {
  ++fills;
  // Leaves recognisable bytes behind, as a half-done read would.
  std::memset(out.data(), 0x11, out.size());
  throw crypto::CryptoError("random source failure: 42");
}

void constant_source(std::span<unsigned char> out) { std::memset(out.data(), 0xff, out.size()); }

}  // namespace

TEST(Uuid, FailingRandomSourceIsAnErrorNeverAnIdentifier) {
  fills = 0;
  std::string id = "unset";
  try {
    id = crypto::random_uuid_v4(failing_source);
    FAIL() << "an identifier was made without random bytes: " << id;
  } catch (const crypto::CryptoError& e) {
    EXPECT_STREQ(e.what(), "random source failure: 42");
  }
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(id, "unset");
}

TEST(Uuid, VersionAndVariantBitsOverTheGivenBytes) {
  struct Case {
    std::array<unsigned char, 16> bytes;
    const char* text;
  };
  // Byte 6 keeps its low four bits under a 4, byte 8 its low six under binary 10: 0xcd becomes
  // 0x4d and 0x5a becomes 0x9a.
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x5a, 0xa5, 0x10, 0x32, 0x54, 0x76, 0x98, 0xba},
       "01234567-89ab-4def-9aa5-1032547698ba"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crypto::uuid_v4_text(c.bytes), c.text);
  }
  EXPECT_EQ(crypto::random_uuid_v4(constant_source), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(Uuid, SystemSourceGivesWellFormedDistinctIdentifiers) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = crypto::random_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}
