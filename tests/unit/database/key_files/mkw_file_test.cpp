/*
 * Pins the 96-byte .mkw file that holds a database's master key encrypted under a password. Saving
 * derives a key from the password with Argon2id, encrypts the master key with AES-GCM and writes
 * the result beside the database; loading takes costs, salt and nonce from the file, derives the
 * key again and decrypts. The tests compare with fixed bytes, load damaged copies and look at what
 * is left on disk when a step fails. A wrong password must stay distinct from a malformed, missing
 * or unreadable file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "crypto/encoding.h"
#include "database/key_files/mkw_file.h"
#include "database/vault_paths.h"
#include "runtime/file_io.h"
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

// Built independently of this code (Python's AES-GCM over an Argon2id output checked against the
// reference vector): key 00..1f, password "correct horse battery", salt a0..af, nonce b0..bb.
constexpr std::string_view kGoldenMkwHex =
    "4d4b57310101010000b800000100000001000000a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babb"
    "63d97a919bafa03a8722babfd2f6f70ab73c7dad172b0005e487a539e9539c846c52817a5ec16ba65f7880cdb22606ac";
constexpr std::string_view kGoldenPassword = "correct horse battery";

// Bytes 00 to 1f, the plaintext inside the golden image; other values would no longer match it.
db::MasterKey golden_key() {
  db::RawKey raw;
  for (int i = 0; i < 32; ++i) raw[i] = static_cast<unsigned char>(i);
  return db::MasterKey(raw);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so comparing with
// 0600 rules out special bits too.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Low byte first: 47112 is 0xb808 and is stored as 08 b8 00 00. The vector must already hold off +
// 4 bytes.
void put_u32(std::vector<unsigned char>& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// The offsets used in these tests follow this layout: magic 0, version 4, kdf 5, aead 6, ignored
// byte 7, memory 8, time 12, lanes 16, salt 20, nonce 36, wrapped key 48, tag 80.
TEST(MkwFormat, WrapsFixedInputsToTheGoldenBytes) {
  const auto salt = unhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  const auto nonce = unhex("b0b1b2b3b4b5b6b7b8b9babb");
  // Salt and nonce are arguments here, which makes the output repeatable; save_master_key takes
  // neither and its output differs from call to call.
  const auto image = db::wrap_master_key(golden_key(), kGoldenPassword, salt, nonce, crypto::kVaultArgon2Params);
  EXPECT_EQ(crypto::hex_encode(image), kGoldenMkwHex);

  const auto golden = unhex(kGoldenMkwHex);
  EXPECT_TRUE(db::unwrap_master_key(golden, kGoldenPassword) == golden_key());
  const db::MkwFile f = db::parse_mkw(golden);
  EXPECT_EQ(f.params, crypto::kVaultArgon2Params);
  EXPECT_EQ(db::serialize_mkw(f), image);
}

TEST(MkwFormat, StoredCostsAreUsedAndReservedByteIgnored) {
  const auto salt = unhex("000102030405060708090a0b0c0d0e0f");
  const auto nonce = unhex("0f0e0d0c0b0a090807060504");
  // Unwrapping is given no costs, so 8 KiB, one pass and one lane must come from the image. Using
  // the vault's 47104 KiB instead would derive another key and fail the tag.
  auto image = db::wrap_master_key(golden_key(), "pw", salt, nonce, crypto::Argon2Params{8, 1, 1});
  EXPECT_TRUE(db::unwrap_master_key(image, "pw") == golden_key());
  // Byte 7 is neither checked nor covered by the tag, so an image with it set still opens.
  image[7] = 0x5a;
  EXPECT_TRUE(db::unwrap_master_key(image, "pw") == golden_key());
}

TEST(MasterKeyFile, SaveAndLoadRoundTripWithFreshSaltAndNonce) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  const db::MasterKey key = db::MasterKey::generate();

  db::save_master_key(db_path, key, "pässword");
  const fs::path mkw = dir.path() / "vandrelix.db3.mkw";
  const auto first = read_bytes(mkw);
  // 20 bytes of header and costs, 16 of salt, 12 of nonce, 32 of wrapped key and 16 of tag make
  // 96.
  ASSERT_EQ(first.size(), 96u);
  EXPECT_EQ(mode_of(mkw), 0600u);
  // The image goes to this name first and is then renamed into place, so nothing may remain here
  // after a successful save.
  EXPECT_FALSE(fs::exists(dir.path() / "vandrelix.db3.mkw.tmp"));
  EXPECT_TRUE(db::load_master_key(db_path, "pässword") == key);
  EXPECT_EQ(*db::load_mkw(db_path), first);

  db::save_master_key(db_path, key, "pässword");
  const auto second = read_bytes(mkw);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 20, second.begin()));
  // Starts of salt, nonce, wrapped key and tag. Twelve bytes is the length of the nonce, the
  // shortest of them, so a comparison cannot pass merely because a neighbouring field differs.
  // Repeating both salt and nonce under one password would reuse an AES-GCM key and nonce pair.
  for (std::size_t off : {20u, 36u, 48u, 80u}) {
    EXPECT_FALSE(std::equal(first.begin() + off, first.begin() + off + 12, second.begin() + off)) << off;
  }
  EXPECT_TRUE(db::load_master_key(db_path, "pässword") == key);
  // The earlier image carries its own salt and nonce, so it still opens after a second save;
  // saving again does not revoke old copies.
  EXPECT_TRUE(db::unwrap_master_key(first, "pässword") == key);
}

TEST(MasterKeyFile, OnlyAFailedTagIsAWrongPassword) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "v.db3";
  db::save_master_key(db_path, golden_key(), "secret");
  // Near misses in case, spacing and length show that the password is neither trimmed nor
  // case-folded, and that an empty one gets the same answer.
  for (std::string_view wrong : {"Secret", "secret ", " secret", "", "secre"}) {
    try {
      db::load_master_key(db_path, wrong);
      FAIL() << "opened with '" << wrong << "'";
    } catch (const KeyFileError& e) {
      EXPECT_STREQ(e.what(), "invalid password");
      EXPECT_TRUE(e.wrong_secret());
    }
  }
}

// One way to spoil the golden image. apply edits a copy in place and may change its length;
// message is compared in full, so it also pins which check reports first when two would fail.
struct Damage {
  const char* name;
  std::function<void(std::vector<unsigned char>&)> apply;
  const char* message;
  KeyFileError::Kind kind;
};

TEST(MasterKeyFile, DamagedCopiesGetTheirOwnErrorAndNothingOnDiskChanges) {
  const auto golden = unhex(kGoldenMkwHex);
  using K = KeyFileError::Kind;
  const Damage cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "invalid .mkw size: expected 96, got 0", K::Malformed},
      {"truncated", [](auto& b) { b.pop_back(); }, "invalid .mkw size: expected 96, got 95", K::Malformed},
      {"oversized", [](auto& b) { b.push_back(0); }, "invalid .mkw size: expected 96, got 97", K::Malformed},
      {"huge", [](auto& b) { b.resize(200000, 0); }, "invalid .mkw size: expected 96, got 200000", K::Malformed},
      {"size before magic",
       [](auto& b) {
         // Size and magic are both wrong, and the size is reported: the length is settled before
         // the magic is compared.
         b[0] = 'X';
         b.pop_back();
       },
       "invalid .mkw size: expected 96, got 95", K::Malformed},
      {"wrong magic", [](auto& b) { b[3] = '2'; }, "invalid .mkw magic", K::Malformed},
      {"version 2", [](auto& b) { b[4] = 2; }, "unsupported .mkw version: 2", K::Malformed},
      {"kdf 2", [](auto& b) { b[5] = 2; }, "unsupported kdf_id: 2", K::Malformed},
      {"aead 0", [](auto& b) { b[6] = 0; }, "unsupported aead_id: 0", K::Malformed},
      {"time 0", [](auto& b) { put_u32(b, 12, 0); }, "argon2 params error: time cost is too small", K::Malformed},
      {"memory 16 lanes 4",
       [](auto& b) {
         // Argon2 needs 8 KiB for each lane, so four lanes need 32 and 16 is too little, though it
         // would do for two.
         put_u32(b, 8, 16);
         put_u32(b, 16, 4);
       },
       "argon2 params error: memory cost is too small", K::Malformed},
      {"lanes 0", [](auto& b) { put_u32(b, 16, 0); }, "argon2 params error: not enough threads", K::Malformed},
      {"memory 4 GiB", [](auto& b) { put_u32(b, 8, 0xFFFFFFFF); }, "argon2 params error: memory cost is too large",
       K::Malformed},
      {"memory just above 1 GiB", [](auto& b) { put_u32(b, 8, 1024 * 1024 + 1); },
       "argon2 params error: memory cost is too large", K::Malformed},
      {"time 11", [](auto& b) { put_u32(b, 12, 11); }, "argon2 params error: time cost is too large", K::Malformed},
      {"lanes 9", [](auto& b) { put_u32(b, 16, 9); }, "argon2 params error: too many threads", K::Malformed},
      {"lanes 2^24",
       [](auto& b) {
         // Memory sits at the accepted limit of 1048576 KiB, but 2^24 lanes would need 8 *
         // 16777216 = 134217728 KiB. The memory error wins although nine lanes are already too
         // many, so the per-lane minimum is tested before the lane limit.
         put_u32(b, 8, 1024 * 1024);
         put_u32(b, 16, 1u << 24);
       },
       "argon2 params error: memory cost is too small", K::Malformed},
      {"salt bit", [](auto& b) { b[20] ^= 1; }, "invalid password", K::WrongSecret},
      {"nonce bit", [](auto& b) { b[47] ^= 0x80; }, "invalid password", K::WrongSecret},
      {"wrapped key bit", [](auto& b) { b[60] ^= 4; }, "invalid password", K::WrongSecret},
      {"tag bit", [](auto& b) { b[95] ^= 1; }, "invalid password", K::WrongSecret},
      {"cost changed within range", [](auto& b) { put_u32(b, 8, 47112); }, "invalid password", K::WrongSecret},
  };
  // Damage that passes the header checks can only surface as a failed tag, which looks the same as
  // a wrong password. Raising memory from 47104 to 47112 KiB, for instance, is within range but
  // derives a different key.
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    tolvarek_test::TempDir dir;
    const fs::path db_path = dir.path() / "vandrelix.db3";
    auto bytes = golden;
    c.apply(bytes);
    write_bytes(dir.path() / "vandrelix.db3.mkw", bytes);
    const auto before = snapshot(dir.path());
    try {
      db::load_master_key(db_path, kGoldenPassword);
      FAIL() << "damaged file opened";
    } catch (const KeyFileError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.kind(), c.kind);
    }
    // A failed load must not repair, rewrite or remove the file, since those bytes may be the last
    // copy of the key.
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(MasterKeyFile, MissingFileAndUnreadablePathAreToldApart) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  try {
    db::load_master_key(db_path, "pw");
    FAIL();
  } catch (const KeyFileError& e) {
    EXPECT_STREQ(e.what(), "no .mkw file found");
    EXPECT_EQ(e.kind(), KeyFileError::Kind::Missing);
  }
  // Here absence is an empty optional, while load_master_key throws Missing for the same state;
  // neither call creates a file.
  EXPECT_FALSE(db::load_mkw(db_path));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A directory exists under the name but cannot be read as a file, so the kind must be Io and not
  // Missing.
  fs::create_directory(dir.path() / "vandrelix.db3.mkw");
  try {
    db::load_master_key(db_path, "pw");
    FAIL();
  } catch (const KeyFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("io error reading .mkw: ", 0), 0u) << e.what();
    EXPECT_EQ(e.kind(), KeyFileError::Kind::Io);
  }
}

TEST(MasterKeyFile, FailedSaveKeepsThePreviousFile) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  db::save_master_key(db_path, golden_key(), "old");
  const auto before = read_bytes(dir.path() / "vandrelix.db3.mkw");
  // A directory where the temporary file goes makes the write fail before the rename.
  fs::create_directory(dir.path() / "vandrelix.db3.mkw.tmp");
  try {
    db::save_master_key(db_path, golden_key(), "new");
    FAIL();
  } catch (const KeyFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("io error writing .mkw: ", 0), 0u) << e.what();
    EXPECT_EQ(e.kind(), KeyFileError::Kind::Io);
  }
  EXPECT_EQ(read_bytes(dir.path() / "vandrelix.db3.mkw"), before);
  // Both saves use the same key, so the password is what tells them apart: opening with the old
  // one shows that the failed save changed nothing.
  EXPECT_TRUE(db::load_master_key(db_path, "old") == golden_key());
}

TEST(MasterKeyFile, FirstRunMovesAnExistingFileAsideInsteadOfDestroyingIt) {
  tolvarek_test::TempDir dir;
  const fs::path db_path = dir.path() / "vandrelix.db3";
  const db::MasterKey first = db::MasterKey::generate();
  const db::MasterKey second = db::MasterKey::generate();
  const db::MasterKey third = db::MasterKey::generate();

  // An empty result means there was nothing to move. Later calls return the place the previous
  // file went to: .old first, then .old.1 because .old is taken.
  EXPECT_FALSE(db::save_new_master_key(db_path, first, "one"));
  auto moved = db::save_new_master_key(db_path, second, "two");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, dir.path() / "vandrelix.db3.mkw.old");
  moved = db::save_new_master_key(db_path, third, "three");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, dir.path() / "vandrelix.db3.mkw.old.1");

  EXPECT_TRUE(db::load_master_key(db_path, "three") == third);
  // Each backup must still match the password and key it was saved with; an overwritten or swapped
  // backup would fail to open or give another key.
  EXPECT_TRUE(db::unwrap_master_key(read_bytes(dir.path() / "vandrelix.db3.mkw.old"), "one") == first);
  EXPECT_TRUE(db::unwrap_master_key(read_bytes(dir.path() / "vandrelix.db3.mkw.old.1"), "two") == second);
}

// Suffixes go after the whole name and do not replace the extension. named_sibling also keeps the
// directory but puts vandrelix.db3 in place of a name that is empty or, like the bytes ff fe, not
// valid UTF-8.
TEST(KeyFilePaths, SuffixesAppendToTheRawPath) {
  EXPECT_EQ(runtime::path_with_suffix("/data/vandrelix.db3", ".mkw"), fs::path("/data/vandrelix.db3.mkw"));
  EXPECT_EQ(db::mkw_path_for_db("/data/x"), fs::path("/data/x.mkw"));
  EXPECT_EQ(db::named_sibling("/data/vault.db3", ".rcv"), fs::path("/data/vault.db3.rcv"));
  EXPECT_EQ(db::named_sibling(std::string("/data/\xff\xfe.db3"), ".rcv"), fs::path("/data/vandrelix.db3.rcv"));
  EXPECT_EQ(db::named_sibling("/data/", ".bio"), fs::path("/data/vandrelix.db3.bio"));
}

TEST(MasterKeyValue, WipesOnMoveAndRefusesWrongSizes) {
  db::MasterKey a = db::MasterKey::generate();
  ASSERT_FALSE(a.is_zero());
  // Moving must zero the source so that the key does not linger in a second place; reading a
  // afterwards is the point of the test.
  db::MasterKey b = std::move(a);
  EXPECT_TRUE(a.is_zero());
  EXPECT_FALSE(b.is_zero());
  b.wipe();
  EXPECT_TRUE(b.is_zero());
  // One byte short of the 32 required: from_bytes must refuse it and not pad it.
  const std::vector<unsigned char> short_key(31, 1);
  EXPECT_THROW(db::MasterKey::from_bytes(short_key), KeyFileError);
}
