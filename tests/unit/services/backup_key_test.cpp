/*
 * Pins the keys derived from a vault master key to fixed hex values and checks how the backup key
 * reacts to its inputs. Both tests start from one constant 32-byte master key, so a changed label,
 * salt or step in a derivation fails as a mismatch.
 */
#include <gtest/gtest.h>

#include <array>

#include "crypto/encoding.h"
#include "services/vault/keys/backup_key.h"

using namespace tolvarek_desktop;

namespace {
std::array<unsigned char, 32> fixed_master_key() {
  std::array<unsigned char, 32> k;
  for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(i);
  return k;
}
}  // namespace

// Values computed independently (Python's HKDF) for the master key 00..1f: the backup archives,
// the backup settings and the signing key file of existing installations depend on them.
TEST(VaultDerivedKeys, MatchIndependentlyComputedValues) {
  const auto mk = fixed_master_key();
  const auto db_key = services::derive_db_key(mk);
  EXPECT_EQ(db_key.view(), "c3f723e315e31551bfcef25d4a619fac60c794b74119cbfaf5d8d01200da419d");
  EXPECT_EQ(crypto::hex_encode(services::derive_backup_salt(mk).bytes()),
            "52486eca336b4b636892ad61421888676d049969f207424f2f6bb5597cfe4ece");
  EXPECT_EQ(crypto::hex_encode(services::derive_backup_key(mk).bytes().bytes()),
            "e94efcc8068c38075da4b6277ec1dff9ba0fb6b1418cca925914fb36d1382f7d");
}

TEST(VaultDerivedKeys, BackupKeyDependsOnSaltAndMasterKey) {
  auto mk = fixed_master_key();
  // The salts differ in their first byte alone, 00 against 01, because the remaining elements are
  // zero-filled.
  const std::array<unsigned char, 32> salt_a{}, salt_b{1};
  const auto a = services::BackupKey::derive(mk, salt_a);
  EXPECT_EQ(a.bytes().size(), 32u);
  EXPECT_FALSE(a.bytes() == services::BackupKey::derive(mk, salt_b).bytes());
  // Turns the last key byte from 1f into 1e: one flipped bit must change the result.
  mk[31] ^= 1;
  EXPECT_FALSE(a.bytes() == services::BackupKey::derive(mk, salt_a).bytes());
  EXPECT_THROW(services::derive_db_key(std::span(mk).first(16)), std::invalid_argument);
}
