/*
 * Exercises the primitives one by one: wiped buffers, random bytes, SHA-256, HKDF, AES-256-GCM,
 * Ed25519, and the Base64 and hex encodings. Published vectors fix the exact output where they
 * exist, and round trips or comparisons between two forms of one operation cover the rest.
 * Failures come in two sorts that callers must keep apart: a tag or signature that does not verify
 * is an ordinary negative result, while a wrong key size, a finished object or malformed text
 * throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "crypto/aead.h"
#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/error.h"
#include "crypto/hash.h"
#include "crypto/kdf.h"
#include "crypto/random.h"
#include "crypto/secure_buffer.h"
#include "support/byte_files.h"
#include "test_env.h"

using namespace tolvarek_desktop::crypto;

namespace {

using tolvarek_test::unhex;

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

TEST(SecureBuffer, CopiesMovesAndWipes) {
  SecureBuffer a(std::string_view("hunter2"));
  // A copy owns its own bytes: b still holds the full text after a is moved from and c is cut
  // down.
  SecureBuffer b = a;
  EXPECT_EQ(b.view(), "hunter2");
  EXPECT_TRUE(a == b);
  SecureBuffer c = std::move(a);
  EXPECT_EQ(c.view(), "hunter2");
  EXPECT_TRUE(a.empty());
  c.resize(4);
  EXPECT_EQ(c.view(), "hunt");
  // Growing from 4 to 6 must fill with zeros. Index 4 held "e" before the cut, so a stale byte
  // would show up here.
  c.resize(6);
  EXPECT_EQ(c.size(), 6u);
  EXPECT_EQ(c[4], 0);
  EXPECT_FALSE(c == b);
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.data(), nullptr);
}

TEST(SecureBuffer, WipeOverwritesStringCapacity) {
  std::string s = "a rather long secret that does not fit the small buffer";
  // Taken before the text shrinks, because the pointer has to reach the heap block that held the
  // whole secret. Shrinking to 3 leaves the remaining characters in that block, beyond the
  // string's size, where a wipe limited to the size would miss them.
  const char* storage = s.data();
  s.resize(3);
  secure_wipe(s);
  EXPECT_TRUE(s.empty());
  // The heap block is still owned by `s` (clear keeps capacity): every byte was overwritten.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(storage[i], 0) << i;
}

TEST(RandomBytes, FillsAndDiffers) {
  std::set<std::vector<unsigned char>> seen;
  for (int i = 0; i < 16; ++i) {
    auto a = random_array<16>();
    seen.insert(std::vector<unsigned char>(a.begin(), a.end()));
  }
  // A set drops duplicates, so 16 entries mean that no two draws were equal; a chance collision of
  // 16-byte values is negligible.
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(random_secret(32).size(), 32u);
}

TEST(Sha256, KnownAnswersOneShotAndIncremental) {
  EXPECT_EQ(hex_encode(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 h;
  h.update("a").update(bytes_of("bc"));
  EXPECT_EQ(hex_encode(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(h.update("x"), CryptoError);
}

// Files shorter than one read, one read exactly, and several reads with a short last one: the
// digest is that of the whole contents whatever the read boundaries.
TEST(Sha256, OfAFileIsTheDigestOfItsWholeContents) {
  tolvarek_test::TempDir dir;
  // One MiB, the read size that the cases are built around: exactly one piece, one byte more, and
  // two pieces plus three bytes.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {
      {"empty", ""},
      {"short", "abc"},
      {"one piece", std::string(kPiece, 'x')},
      {"one piece and a byte", std::string(kPiece, 'y') + "z"},
      {"two pieces and a few bytes", std::string(2 * kPiece + 3, '\x5a')},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scatters differing bytes through the uniform filler, so that pieces repeated or hashed out
    // of order would change the digest. Index 0 becomes a zero byte, which turns "abc" into other
    // data; the literal "abc" therefore gets its own file after the loop.
    for (std::size_t i = 0; i < c.contents.size(); i += 4099) c.contents[i] = static_cast<char>(i % 251);
    const auto path = dir.path() / "f";
    // The temporary stream is destroyed at the end of the statement, so the data is flushed and
    // the file closed before it is hashed.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
    EXPECT_EQ(hex_encode(sha256_file(path)), hex_encode(sha256(bytes_of(c.contents))));
  }
  std::ofstream(dir.path() / "abc", std::ios::binary) << "abc";
  EXPECT_EQ(hex_encode(sha256_file(dir.path() / "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, OfAFileThatCannotBeReadThrowsTheSystemError) {
  tolvarek_test::TempDir dir;
  const struct {
    const char* name;
    std::filesystem::path path;
    int error;
  } cases[] = {
      {"missing", dir.path() / "missing", ENOENT},
      {"a folder opens but does not read", dir.path(), EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)sha256_file(c.path);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      // Equality of error codes covers the category as well as the number, so the generic category
      // is part of what callers can rely on.
      EXPECT_EQ(e.code(), std::error_code(c.error, std::generic_category()));
    }
  }
}

TEST(HkdfSha256, Rfc5869Vectors) {
  const std::vector<unsigned char> ikm(22, 0x0b);
  // Test case 1.
  auto salt = unhex("000102030405060708090a0b0c");
  auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
  // The info bytes are not text, so the view is built with an explicit length. The 42 output bytes
  // need two 32-byte HMAC blocks, the second one cut short.
  auto okm = hkdf_sha256(ikm, salt, std::string_view(reinterpret_cast<const char*>(info.data()), info.size()), 42);
  EXPECT_EQ(hex_encode(okm.bytes()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: no salt, no info.
  okm = hkdf_sha256(ikm, {}, {}, 42);
  EXPECT_EQ(hex_encode(okm.bytes()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // "No salt" is the same as HashLen zero bytes.
  const std::vector<unsigned char> zeros(32, 0);
  EXPECT_TRUE(hkdf_sha256(ikm, {}, "x", 32) == hkdf_sha256(ikm, zeros, "x", 32));
}

TEST(HkdfSha256, RefusesOutputBeyondTheRfcLimit) {
  const std::vector<unsigned char> ikm(32, 1);
  // HKDF numbers its blocks with a single byte, which caps the output at 255 blocks of 32 bytes:
  // 8160 is accepted and 8161 refused.
  EXPECT_EQ(hkdf_sha256(ikm, {}, "i", 255 * 32).size(), 255u * 32);
  try {
    hkdf_sha256(ikm, {}, "i", 255 * 32 + 1);
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_STREQ(e.what(), "invalid output length");
  }
}

TEST(Aes256Gcm, NistVectorsWithZeroKey) {
  const std::vector<unsigned char> key(32, 0), nonce(12, 0);
  // GCM specification test cases 13 and 14.
  EXPECT_EQ(hex_encode(aes256gcm_seal(key, nonce, {})), "530f8afbc74536b9a963b4f1c4cb738b");
  const std::vector<unsigned char> zeros16(16, 0);
  // Sealed output is the ciphertext followed by a 16-byte tag: 32 bytes here, and the tag alone
  // for the empty plaintext above.
  EXPECT_EQ(hex_encode(aes256gcm_seal(key, nonce, zeros16)),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(Aes256Gcm, OpenTellsAuthenticationFailureApart) {
  const auto key = random_array<32>();
  const auto nonce = random_array<12>();
  const auto sealed = aes256gcm_seal(key, nonce, bytes_of("note"), "label");
  auto plain = aes256gcm_open(key, nonce, sealed, "label");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), "note");

  // Every way of being wrong is the same "no": other AAD, other key, any flipped bit, truncation.
  EXPECT_FALSE(aes256gcm_open(key, nonce, sealed, "other"));
  EXPECT_FALSE(aes256gcm_open(key, nonce, sealed));
  auto other_key = key;
  other_key[0] ^= 1;
  EXPECT_FALSE(aes256gcm_open(other_key, nonce, sealed, "label"));
  // Covers all 20 sealed bytes, the four of ciphertext and the 16 of the tag.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto bad = sealed;
    bad[i] ^= 0x80;
    EXPECT_FALSE(aes256gcm_open(key, nonce, bad, "label")) << "byte " << i;
  }
  // Fifteen bytes cannot even hold a tag, and that too is reported as a failed opening, not as
  // misuse.
  EXPECT_FALSE(aes256gcm_open(key, nonce, std::span(sealed).first(15), "label"));

  // Misuse is an error, not a wrong secret.
  EXPECT_THROW(aes256gcm_open(std::span(key).first(16), nonce, sealed), CryptoError);
  EXPECT_THROW(aes256gcm_seal(key, std::span(nonce).first(8), bytes_of("x")), CryptoError);
}

// Pieces of any size give the bytes of the one-shot functions, in place too, and a stream opens
// only what it sealed.
TEST(Aes256Gcm, StreamInPiecesMatchesTheOneShotForm) {
  const auto key = random_array<32>();
  const auto nonce = random_array<12>();
  std::vector<unsigned char> plain(100000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7 + i / 251);
  const auto sealed = aes256gcm_seal(key, nonce, plain, "label");
  // The sizes fall on and around the 16-byte cipher block, and 65537 leaves a shorter last piece
  // of 34463 bytes.
  for (std::size_t piece : {1u, 15u, 16u, 17u, 4096u, 65537u, 100000u}) {
    Aes256GcmStream seal(Aes256GcmStream::Direction::Seal, key, nonce, "label");
    std::vector<unsigned char> out = plain;
    for (std::size_t at = 0; at < out.size(); at += piece) {
      const std::size_t n = std::min(piece, out.size() - at);
      // Input and output are the same memory, so this also proves sealing in place.
      seal.update(std::span(out).subspan(at, n), out.data() + at);
    }
    const auto tag = seal.finish_seal();
    out.insert(out.end(), tag.begin(), tag.end());
    EXPECT_EQ(out, sealed) << piece;

    Aes256GcmStream open(Aes256GcmStream::Direction::Open, key, nonce, "label");
    std::vector<unsigned char> back(plain.size());
    // Runs to the plaintext's size, not that of the sealed data, so the trailing tag is never fed
    // in as ciphertext.
    for (std::size_t at = 0; at < back.size(); at += piece) {
      const std::size_t n = std::min(piece, back.size() - at);
      open.update(std::span(sealed).subspan(at, n), back.data() + at);
    }
    // The plaintext has been written out before the tag is checked, so a caller must not act on it
    // until this returns true.
    EXPECT_TRUE(open.finish_open(std::span(sealed).last(16))) << piece;
    EXPECT_EQ(back, plain) << piece;
  }
  auto bad = sealed;
  bad[500] ^= 1;
  Aes256GcmStream open(Aes256GcmStream::Direction::Open, key, nonce, "label");
  std::vector<unsigned char> back(plain.size());
  open.update(std::span(bad).first(plain.size()), back.data());
  EXPECT_FALSE(open.finish_open(std::span(bad).last(16)));
  Aes256GcmStream other(Aes256GcmStream::Direction::Open, key, nonce, "other label");
  other.update(std::span(sealed).first(plain.size()), back.data());
  EXPECT_FALSE(other.finish_open(std::span(sealed).last(16)));
  // A stream finishes once, even when the first answer was no: asking again throws.
  EXPECT_THROW(other.finish_open(std::span(sealed).last(16)), CryptoError);
  EXPECT_THROW(Aes256GcmStream(Aes256GcmStream::Direction::Seal, std::span(key).first(16), nonce), CryptoError);
}

TEST(Ed25519, Rfc8032FirstVectorAndVerification) {
  auto seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pair = Ed25519KeyPair::from_seed(seed);
  EXPECT_EQ(hex_encode(pair.public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Ed25519 signatures are deterministic, so the seed and the empty message fix all 64 bytes.
  auto sig = pair.sign({});
  EXPECT_EQ(hex_encode(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f059"
            "5bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(pair.public_key(), {}, sig));
  sig[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(pair.public_key(), {}, sig));

  auto fresh = Ed25519KeyPair::generate();
  auto msg = bytes_of("PUT /snapshots/1");
  auto s2 = fresh.sign(msg);
  EXPECT_TRUE(ed25519_verify(fresh.public_key(), msg, s2));
  // The signature is valid, but for the other pair's key.
  EXPECT_FALSE(ed25519_verify(pair.public_key(), msg, s2));
  EXPECT_THROW(Ed25519KeyPair::from_seed(std::span(seed).first(31)), CryptoError);
}

TEST(Base64, Rfc4648VectorsRoundTrip) {
  const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"fooba", "Zm9vYmE="},
                                                                 {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto back = base64_decode(encoded);
    EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  }
  // All 256 byte values make the round trip, including zero and those above 0x7F.
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, StrictDecodingRefusesNonCanonicalText) {
  // "Zh==" would decode to "f" just like "Zg==", but its unused low bits are not zero, and "Zm9="
  // has the same flaw. The others have wrong or misplaced padding, whitespace, or the URL-safe
  // characters "-" and "_".
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg=a", "Z===", "====", "Zm9v\n", "Zm 9v",
                               "Zm9v====", "Zg==Zm9v", "Zm9-", "Zm9_"}) {
    EXPECT_THROW(base64_decode(bad), Base64Error) << bad;
  }
}

TEST(Hex, LowerCaseInBothForms) {
  // The zero byte must still give two digits, and 0xAB must come out in lower case.
  const unsigned char b[] = {0x00, 0xAB, 0x7f};
  EXPECT_EQ(hex_encode(b), "00ab7f");
  EXPECT_EQ(hex_encode_secret(b).view(), "00ab7f");
}
