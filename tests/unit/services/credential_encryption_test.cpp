/*
 * Exercises the stored form of a credential: the text "enc1:" followed by base64 of nonce,
 * ciphertext and tag. A subkey is derived from the master key, passed to encrypt and decrypt, and
 * each way the stored text can be malformed is matched to its error message. A value produced
 * elsewhere guards compatibility with credentials already stored.
 */
#include <gtest/gtest.h>

#include <array>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/labels.h"
#include "crypto/random.h"
#include "services/vault/keys/credential_encryption.h"

using namespace tolvarek_desktop;
using services::CredentialError;

namespace {

std::array<unsigned char, 32> fixed_master_key() {
  std::array<unsigned char, 32> k;
  for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(i);
  return k;
}

// Turns a failed decryption into its message so that tests can compare text. Exceptions other than
// CredentialError pass through and fail the calling test, and a successful decryption yields a
// marker that matches none of the expected messages.
std::string error_of(std::span<const unsigned char> subkey, std::string_view stored) {
  try {
    services::decrypt_credential(subkey, stored);
  } catch (const CredentialError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string stored_of(std::span<const unsigned char> blob) { return "enc1:" + crypto::base64_encode(blob); }

}  // namespace

TEST(CredentialEncryption, ReadsAValueWrittenByAnotherImplementation) {
  // SHA-256(master key 00..1f || SMTP label), then AES-256-GCM with nonce 01 x 12 (Python).
  const auto subkey = services::derive_smtp_subkey(fixed_master_key());
  EXPECT_EQ(crypto::hex_encode(subkey.bytes()), "3ce74e054928f3daf259e14a265d4c4a6c5d633c3ac428abf505f74a53f8a3e4");
  // The blob is 12 bytes of nonce, 14 of UTF-8 text (the ä takes two) and 16 of tag: 42 bytes,
  // hence 56 base64 characters without padding.
  const auto plain =
      services::decrypt_credential(subkey.bytes(), "enc1:AQEBAQEBAQEBAQEBHpbMwXT16tCkltCEBFAr/x1t0WE5kT6rmfj6VL1b");
  EXPECT_EQ(plain.view(), "smtp-pässword");
}

TEST(CredentialEncryption, RoundTripsWithAFreshNonceEachTime) {
  const auto subkey = services::derive_smtp_subkey(crypto::random_array<32>());
  const std::string a = services::encrypt_credential(subkey.bytes(), "hunter2 é");
  const std::string b = services::encrypt_credential(subkey.bytes(), "hunter2 é");
  // Equal outputs would mean a repeated nonce under one key, which breaks the guarantees of GCM.
  EXPECT_NE(a, b);
  EXPECT_EQ(services::decrypt_credential(subkey.bytes(), a).view(), "hunter2 é");
  EXPECT_EQ(services::decrypt_credential(subkey.bytes(), b).view(), "hunter2 é");
  EXPECT_TRUE(services::is_encrypted_credential(a));
  for (std::size_t n : {0u, 1u, 2u, 3u, 17u, 100u}) {
    const std::string value = services::encrypt_credential(subkey.bytes(), std::string(n, 'x'));
    // 5 is the prefix, 28 the nonce plus tag, and the added 2 rounds up to whole base64 groups.
    // For n = 17 that is 45 bytes, 15 groups and 65 characters.
    EXPECT_EQ(value.size(), 5 + 4 * ((n + 28 + 2) / 3)) << n;
  }
  const std::string empty = services::encrypt_credential(subkey.bytes(), "");
  EXPECT_EQ(empty.size(), 45u);
  EXPECT_TRUE(services::decrypt_credential(subkey.bytes(), empty).empty());
}

TEST(CredentialEncryption, EachBadInputGetsItsMessage) {
  const auto subkey = services::derive_smtp_subkey(fixed_master_key());
  const auto other = services::derive_smtp_subkey(crypto::random_array<32>());
  const std::string good = services::encrypt_credential(subkey.bytes(), "secret");

  EXPECT_EQ(error_of(subkey.bytes(), "ENC1:" + good.substr(5)), "missing enc1: prefix");
  EXPECT_EQ(error_of(subkey.bytes(), "enc"), "missing enc1: prefix");
  EXPECT_EQ(error_of(subkey.bytes(), "plain password"), "missing enc1: prefix");
  EXPECT_EQ(error_of(subkey.bytes(), "enc1:"), "blob too short (missing nonce)");
  EXPECT_EQ(error_of(subkey.bytes(), stored_of(std::vector<unsigned char>(11, 0))), "blob too short (missing nonce)");
  // These blobs hold a whole nonce but fewer than the 16 tag bytes after it, so they pass the
  // length check and fail in decryption instead.
  for (std::size_t n : {12u, 20u, 27u}) {
    EXPECT_EQ(
        error_of(subkey.bytes(), stored_of(std::vector<unsigned char>(n, 0))).rfind("decrypt_credential failed: ", 0),
        0u)
        << n;
  }
  // "secret" makes a blob of 6 + 28 = 34 bytes, one over a multiple of three, so the text ends in
  // two padding characters. The decoder must insist on them.
  std::string unpadded = good;
  while (unpadded.back() == '=') unpadded.pop_back();
  if (unpadded.size() != good.size()) {
    EXPECT_EQ(error_of(subkey.bytes(), unpadded).rfind("base64 decode failed: ", 0), 0u);
  }
  EXPECT_EQ(error_of(subkey.bytes(), "enc1:@@@@").rfind("base64 decode failed: ", 0), 0u);
  EXPECT_EQ(error_of(other.bytes(), good).rfind("decrypt_credential failed: ", 0), 0u);

  // Authentic bytes that are not UTF-8.
  const auto nonce = crypto::random_array<12>();
  // In UTF-8, e9 opens a three-byte sequence, and the "r" after it is no continuation byte. The
  // tag is valid here, so the failure can come only from the text check after decryption.
  const unsigned char latin1[] = {'p', 0xe9, 'r', 'e'};
  auto blob = std::vector<unsigned char>(nonce.begin(), nonce.end());
  auto sealed = crypto::aes256gcm_seal(subkey.bytes(), nonce, latin1);
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  EXPECT_EQ(error_of(subkey.bytes(), stored_of(blob)).rfind("utf8 decode failed: ", 0), 0u);
}

TEST(CredentialEncryption, SubkeyIsTheDigestOfKeyThenLabel) {
  const auto mk = crypto::random_array<32>();
  crypto::Sha256 h;
  h.update(mk).update(crypto::kSmtpCredentialLabel);
  const auto expected = h.finish();
  EXPECT_EQ(crypto::hex_encode(services::derive_subkey(mk, crypto::kSmtpCredentialLabel).bytes()),
            crypto::hex_encode(expected));
  // The label keeps subkeys of one master key apart, so changing it would make stored credentials
  // unreadable.
  EXPECT_FALSE(services::derive_subkey(mk, "other label") == services::derive_smtp_subkey(mk));
}
