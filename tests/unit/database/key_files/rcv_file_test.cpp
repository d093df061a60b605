/*
 * Pins the 104-byte .rcv file, which holds the master key encrypted under a generated recovery
 * code, and the text form of that code. Random entropy is shown to the user as grouped Crockford
 * base32; unlocking turns the typed text back into entropy, derives a key from it with the stored
 * salt and costs, and decrypts. Status queries take a shorter path that neither decrypts nor needs
 * the code. The tests cover fixed bytes, typing variants, replacement and deletion, and keep a
 * wrong code apart from a malformed, missing or unreadable file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "crypto/encoding.h"
#include "database/key_files/rcv_file.h"
#include "support/byte_files.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using db::KeyFileError;
namespace fs = std::filesystem;

namespace {

using tolvarek_test::read_bytes;
using tolvarek_test::snapshot;
using tolvarek_test::unhex;
using tolvarek_test::write_bytes;

// Built independently (Python's AES-GCM over an Argon2id output): master key 00..1f, entropy
// 00112233..ff, salt c0..cf, nonce d0..db, created 2026-01-01T00:00:00Z.
constexpr std::string_view kGoldenRcvHex =
    "524356310101010000b955690000000000b800000100000001000000c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5"
    "d6d7d8d9dadb36d3e02c016dfcf70651ff6c577bbbff0251e23a5da5963df3b912ce520d18840033c84b8ea1e0e4ea04a7e6cc"
    "cf619f";
// 128 bits of entropy need 26 characters of five bits, written as five groups of five and a single
// last one.
constexpr std::string_view kGoldenCode = "008J4-CT4AN-K7F24-SNAXW-SQFEZ-W";
// Stored at offset 8 as eight bytes, low byte first: 00 b9 55 69 00 00 00 00 in the golden image
// is 0x6955b900.
constexpr std::uint64_t kGoldenCreated = 1767225600;

db::MasterKey golden_key() {
  db::RawKey raw;
  for (int i = 0; i < 32; ++i) raw[i] = static_cast<unsigned char>(i);
  return db::MasterKey(raw);
}

// Compares the whole message and the kind. Exceptions of other types are not caught here and fail
// the calling test.
void expect_error(const std::function<void()>& f, std::string_view message, KeyFileError::Kind kind) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << message;
  } catch (const KeyFileError& e) {
    EXPECT_EQ(std::string_view(e.what()), message);
    EXPECT_EQ(e.kind(), kind);
  }
}

}  // namespace

TEST(Crockford, EncodesDecodesAndGroups) {
  const auto entropy = unhex("00112233445566778899aabbccddeeff");
  const std::string plain = db::crockford_encode(entropy);
  EXPECT_EQ(plain, "008J4CT4ANK7F24SNAXWSQFEZW");
  EXPECT_EQ(db::format_recovery_code(plain), kGoldenCode);
  EXPECT_EQ(db::crockford_decode(plain), entropy);
  EXPECT_EQ(db::crockford_decode("008j4ct4ank7f24snaxwsqfezw"), entropy);
  // O reads as 0, I and L as 1.
  EXPECT_EQ(db::crockford_decode("OO"), db::crockford_decode("00"));
  // Both spell the values 1, 1, that is 00001 00001; the first eight bits make the byte 0x08 and
  // the last two are dropped.
  EXPECT_EQ(db::crockford_decode("1l"), db::crockford_decode("Ii"));
  // Eight one bits split into 11111 and 111, and the second group is padded on the right to 11100:
  // 31 is Z and 28 is W.
  EXPECT_EQ(db::crockford_encode(std::vector<unsigned char>{0xFF}), "ZW");
  // The decoder itself takes no separators, so hyphens and spaces have to be removed before it is
  // called. U is not in the alphabet.
  for (std::string_view bad : {"U", "00-11", "0 1", "0\t1", "é"}) {
    EXPECT_THROW(db::crockford_decode(bad), std::invalid_argument) << bad;
  }
  try {
    db::crockford_decode("AB*C");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid Crockford character: '*'");
  }
}

// The layout behind the offsets below: magic 0, version 4, kdf 5, creation time 8, memory 16, time
// cost 20, lanes 24, salt 28, nonce 44, wrapped key 56, tag 88.
TEST(RcvFormat, GoldenImageFromFixedInputsAndItsCode) {
  const auto image = db::seal_recovery_image(
      golden_key(), unhex("00112233445566778899aabbccddeeff"), unhex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"),
      unhex("d0d1d2d3d4d5d6d7d8d9dadb"), kGoldenCreated, crypto::kVaultArgon2Params);
  EXPECT_EQ(crypto::hex_encode(image), kGoldenRcvHex);
  const auto golden = unhex(kGoldenRcvHex);
  EXPECT_TRUE(db::open_recovery_image(golden, kGoldenCode) == golden_key());
  EXPECT_EQ(db::parse_rcv(golden).created_at, kGoldenCreated);
}

TEST(RecoveryCode, TypedVariantsOpenTheVault) {
  const auto golden = unhex(kGoldenRcvHex);
  // Case, hyphens and spaces, including those at the ends, must not matter, and a typed O counts
  // as 0, so a code copied by hand still opens the file.
  for (std::string_view typed :
       {"008J4-CT4AN-K7F24-SNAXW-SQFEZ-W", "008j4-ct4an-k7f24-snaxw-sqfez-w", "008J4CT4ANK7F24SNAXWSQFEZW",
        "008J4 CT4AN K7F24 SNAXW SQFEZ W", " OO8J4-CT4AN-K7F24-SNAXW-SQFEZ-W ",
        // The last character carries 3 bits: W, X, Y and Z differ only in the dropped two.
        "008J4-CT4AN-K7F24-SNAXW-SQFEZ-X", "008J4-CT4AN-K7F24-SNAXW-SQFEZ-Z",
        // A 27th character never completes a byte.
        "008J4-CT4AN-K7F24-SNAXW-SQFEZ-W7"}) {
    EXPECT_TRUE(db::open_recovery_image(golden, typed) == golden_key()) << typed;
  }
}

TEST(RecoveryCode, WrongCodesAreInvalidRecoveryCode) {
  const auto golden = unhex(kGoldenRcvHex);
  // Ending in 0 turns the last entropy byte from ff into f8; 25 characters carry 125 bits, one
  // byte short; a leading 1 shifts the rest by five bits. Tabs and newlines are not accepted as
  // separators. Undecodable text gets the same error as a wrong code, so callers need not handle
  // std::invalid_argument.
  for (std::string_view typed : {"008J4-CT4AN-K7F24-SNAXW-SQFEZ-0", "008J4-CT4AN-K7F24-SNAXW-SQFEZ",
                                 "108J4-CT4AN-K7F24-SNAXW-SQFEZ-W", "008J4-CT4AN-K7F24-SNAXW\tSQFEZ-W",
                                 "008J4-CT4AN-K7F24-SNAXW\nSQFEZ-W", "", "U08J4-CT4AN-K7F24-SNAXW-SQFEZ-W"}) {
    expect_error([&] { db::open_recovery_image(golden, typed); }, "invalid recovery code",
                 KeyFileError::Kind::WrongSecret);
  }
}

TEST(RecoveryFile, GenerateSaveStatusUnlockAndReplace) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  // Without a file, status is a plain negative answer and not an exception, and the time is
  // written to JSON as null, not left out.
  EXPECT_FALSE(db::recovery_status(db_path).has_recovery_code);
  EXPECT_EQ(tolvarek_types::to_json(db::recovery_status(db_path)).dump(),
            R"({"has_recovery_code":false,"generated_at":null})");

  const db::MasterKey key = db::MasterKey::generate();
  const auto first = db::generate_recovery_blob(key);
  // The classes leave out I, L, O and U, which the encoder does not produce.
  EXPECT_TRUE(
      std::regex_match(std::string(first.code.view()), std::regex("([0-9A-HJKMNP-TV-Z]{5}-){5}[0-9A-HJKMNP-TV-Z]")))
      << first.code.view();
  // Generating does not touch the disk. The code exists just in the returned value, so it has to
  // be kept from there; the image holds the master key in encrypted form and not the code.
  db::save_recovery_blob(db_path, first.image);
  const fs::path rcv = dir.path() / "vandrelix.db3.rcv";
  EXPECT_EQ(fs::file_size(rcv), 104u);
  EXPECT_EQ((fs::status(rcv).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

  const auto status = db::recovery_status(db_path);
  EXPECT_TRUE(status.has_recovery_code);
  ASSERT_TRUE(status.generated_at);
  // The time is taken from the clock during generation, so a few seconds of difference are
  // allowed.
  EXPECT_NEAR(static_cast<double>(*status.generated_at), static_cast<double>(std::time(nullptr)), 5.0);
  EXPECT_TRUE(db::unlock_with_recovery_code(db_path, first.code.view()) == key);

  const auto second = db::generate_recovery_blob(key);
  db::save_recovery_blob(db_path, second.image);
  EXPECT_TRUE(db::unlock_with_recovery_code(db_path, second.code.view()) == key);
  // Both images wrap the same master key, but the second save replaced the one file, and with it
  // the salt and entropy the first code belonged to. Replacing the file is what retires an old
  // code.
  expect_error([&] { db::unlock_with_recovery_code(db_path, first.code.view()); }, "invalid recovery code",
               KeyFileError::Kind::WrongSecret);

  db::delete_recovery(db_path);
  EXPECT_FALSE(fs::exists(rcv));
  // Deleting again with no file present must succeed, so callers need no check beforehand.
  EXPECT_NO_THROW(db::delete_recovery(db_path));
  EXPECT_FALSE(db::recovery_status(db_path).has_recovery_code);
}

// Status can say that a code exists although unlocking with it would fail: here the version is
// unknown and the wrapped key is altered, yet the answer stays positive and the time is still
// read.
TEST(RecoveryFile, StatusLooksOnlyAtSizeMagicAndTime) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  auto image = unhex(kGoldenRcvHex);
  image[4] = 9;    // version
  image[60] ^= 1;  // ciphertext
  write_bytes(dir.path() / "vandrelix.db3.rcv", image);
  auto status = db::recovery_status(db_path);
  EXPECT_TRUE(status.has_recovery_code);
  EXPECT_EQ(status.generated_at, kGoldenCreated);
  EXPECT_EQ(tolvarek_types::to_json(status)["generated_at"], kGoldenCreated);

  // At 105 bytes the size check fails, so the time is withheld too, even though its bytes are
  // unchanged.
  image.push_back(0);
  write_bytes(dir.path() / "vandrelix.db3.rcv", image);
  status = db::recovery_status(db_path);
  EXPECT_FALSE(status.has_recovery_code);
  EXPECT_FALSE(status.generated_at);
}

TEST(RecoveryFile, DamagedFilesKeepTheirOwnMessageAndNothingChanges) {
  const auto golden = unhex(kGoldenRcvHex);
  using K = KeyFileError::Kind;
  struct Case {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> apply;
    const char* message;
    K kind;
  };
  // Low byte first, as in the file. The costs start at 16 here, eight bytes later than in .mkw,
  // because the creation time comes before them.
  auto put_u32 = [](std::vector<unsigned char>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  // Size, magic, version and costs have their own messages. Bit flips at 30, 50, 70 and 103 land
  // in salt, nonce, wrapped key and tag, pass those checks and fail at decryption, where they
  // cannot be told from a wrong code.
  const Case cases[] = {
      {"truncated", [](auto& b) { b.resize(103); }, "invalid .rcv size: expected 104, got 103", K::Malformed},
      {"oversized", [](auto& b) { b.push_back(1); }, "invalid .rcv size: expected 104, got 105", K::Malformed},
      {"empty", [](auto& b) { b.clear(); }, "invalid .rcv size: expected 104, got 0", K::Malformed},
      {"magic", [](auto& b) { b[0] = 'M'; }, "invalid .rcv magic", K::Malformed},
      {"version 2", [](auto& b) { b[4] = 2; }, "unsupported .rcv version: 2", K::Malformed},
      {"memory 4 GiB", [&](auto& b) { put_u32(b, 16, 0xFFFFFFFF); }, "argon2 params error: memory cost is too large",
       K::Malformed},
      {"time 0", [&](auto& b) { put_u32(b, 20, 0); }, "argon2 params error: time cost is too small", K::Malformed},
      {"lanes 200", [&](auto& b) { put_u32(b, 24, 200); }, "argon2 params error: too many threads", K::Malformed},
      // Not examined: decryption decides, and these bytes are not authenticated.
      {"kdf 2", [](auto& b) { b[5] = 2; }, nullptr, K::Malformed},
      {"salt bit", [](auto& b) { b[30] ^= 1; }, "invalid recovery code", K::WrongSecret},
      {"nonce bit", [](auto& b) { b[50] ^= 1; }, "invalid recovery code", K::WrongSecret},
      {"key bit", [](auto& b) { b[70] ^= 1; }, "invalid recovery code", K::WrongSecret},
      {"tag bit", [](auto& b) { b[103] ^= 0x40; }, "invalid recovery code", K::WrongSecret},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tolvarek_test::TempDir dir;
    const fs::path db_path = dir.path() / "vandrelix.db3";
    auto bytes = golden;
    c.apply(bytes);
    write_bytes(dir.path() / "vandrelix.db3.rcv", bytes);
    const auto before = snapshot(dir.path());
    // A null message marks a change that must not matter, so the right code has to give the key;
    // the kind in that row is unused.
    if (c.message) {
      expect_error([&] { db::unlock_with_recovery_code(db_path, kGoldenCode); }, c.message, c.kind);
    } else {
      EXPECT_TRUE(db::unlock_with_recovery_code(db_path, kGoldenCode) == golden_key());
    }
    // Holds for the successful unlock as well: opening a file must not rewrite it, for example to
    // put the kdf byte back.
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(RecoveryFile, MissingOrUnreadableFileIsNotAWrongCode) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  expect_error([&] { db::unlock_with_recovery_code(db_path, kGoldenCode); }, "no .rcv file found",
               KeyFileError::Kind::Missing);
  // A directory under the file's name makes the read fail although the path exists, which must
  // come out as Io and not Missing.
  fs::create_directory(dir.path() / "vandrelix.db3.rcv");
  try {
    db::unlock_with_recovery_code(db_path, kGoldenCode);
    FAIL();
  } catch (const KeyFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("io error reading .rcv: ", 0), 0u) << e.what();
    EXPECT_EQ(e.kind(), KeyFileError::Kind::Io);
  }
  // Status turns the same read failure into a negative answer and does not throw.
  EXPECT_FALSE(db::recovery_status(db_path).has_recovery_code);
}

TEST(RecoveryFile, PathUsesTheDatabaseFileName) {
  EXPECT_EQ(db::rcv_path_for_db("/d/vault.db3"), fs::path("/d/vault.db3.rcv"));
  // c3 opens a two-byte UTF-8 sequence but 28 cannot continue it, so the name is invalid and the
  // default one is used in the same directory.
  EXPECT_EQ(db::rcv_path_for_db(std::string("/d/\xc3\x28")), fs::path("/d/vandrelix.db3.rcv"));
}
