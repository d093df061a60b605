// The backup file formats: BKZ1 archives, TKB1 containers, the manifest and the settings store.
#include <gtest/gtest.h>
#include <zstd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "services/backup/archiver.h"
#include "services/backup/artifact.h"
#include "services/backup/backup_error.h"
#include "services/backup/backup_settings_store.h"
#include "services/backup/encryptor.h"
#include "services/backup/manifest.h"
#include "services/backup/restore.h"
#include "services/backup/restore_extract.h"
#include "services/backup/tkbackup.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using namespace tolvarek_desktop::services::backup;
using tolvarek_desktop::services::BackupKey;
using tolvarek_desktop::services::derive_backup_key;
namespace fs = std::filesystem;

namespace {

std::array<unsigned char, 32> filled(unsigned char b) {
  std::array<unsigned char, 32> a;
  a.fill(b);
  return a;
}

// The length comes from the view, so zero bytes inside a std::string are kept; the digest check of
// the shortened file relies on that.
std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Turns a BackupError into its text so that a table row can compare it. When nothing is thrown the
// marker text makes the comparison fail, and an exception of another type passes through and fails
// the test.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const BackupError& e) {
    return e.what();
  }
  return "<no failure>";
}

void write_bytes(const fs::path& p, const std::vector<unsigned char>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that cannot be opened reads as empty, so comparing it with real content fails instead of
// throwing.
std::vector<unsigned char> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// A file made by an independent AES-GCM (Python's cryptography) under the archive label: the
// label bytes and the header layout are fixed by files already written.
TEST(BkzArchive, OpensAnIndependentlyMadeFileAndKeepsHeaderFieldsAsRead) {
  BackupKey key = BackupKey::derive(filled(0x11), filled(0x22));
  // The header is built by hand in file order: magic 4, version 1, type 1, two zero bytes, time 8,
  // reserved 32, nonce 12, length 8, which makes 68 bytes before the ciphertext.
  std::vector<unsigned char> file = bytes_of("BKZ1");
  file.push_back(1);
  file.push_back(1);  // type 1 is accepted
  file.push_back(0);
  file.push_back(0);
  // The time is stored with the lowest byte first, so 0x2a followed by seven zeros reads as 42.
  for (int i = 0; i < 8; ++i) file.push_back(i == 0 ? 0x2a : 0);
  for (int i = 0; i < 32; ++i) file.push_back(static_cast<unsigned char>(0xa0 + i));
  for (int i = 0; i < 12; ++i) file.push_back(static_cast<unsigned char>(i));
  for (int i = 0; i < 8; ++i) file.push_back(0xff);  // length field: never read
  auto ct = crypto::base64_decode(crypto::base64_encode(std::vector<unsigned char>{
      0x4a, 0x5b, 0x35, 0xca, 0x70, 0x5a, 0x5f, 0x6e, 0x58, 0x99, 0x73, 0x61, 0x37, 0x75, 0xb3, 0xf7,
      0x88, 0xc8, 0x7e, 0x63, 0xbe, 0xd7, 0xaa, 0x36, 0x3b, 0xb7, 0x5d, 0xfa, 0xcd, 0x73, 0x67, 0x3d}));
  file.insert(file.end(), ct.begin(), ct.end());
  DecryptedArchive out = decrypt_archive(key, file);
  // The text has 16 characters and the authentication tag 16 bytes, which accounts for the 32
  // bytes appended above.
  EXPECT_EQ(std::string(out.plaintext.begin(), out.plaintext.end()), "tolvarek archive");
  EXPECT_EQ(out.header.created_at, 42u);
  EXPECT_EQ(out.header.backup_type, 1);
  EXPECT_EQ(out.header.reserved[0], 0xa0);
}

TEST(BkzArchive, RoundTripsWithFreshNoncesAndRefusesDamageInCheckOrder) {
  BackupKey key = BackupKey::derive(filled(1), filled(2));
  BkzHeader header;
  header.created_at = 1700000000;
  auto plain = bytes_of("some tar bytes");
  auto a = encrypt_archive(key, plain, header);
  auto b = encrypt_archive(key, plain, header);
  // The same key, text and header give different files, because each call draws a new nonce.
  // Reusing one under the same key would break AES-GCM.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 68 + plain.size() + 16);
  EXPECT_EQ(decrypt_archive(key, b).plaintext, plain);
  auto empty = encrypt_archive(key, {}, header);
  // An empty text gives the smallest valid file, 68 + 0 + 16 = 84 bytes, which is why 83 bytes are
  // refused as too short below.
  EXPECT_EQ(empty.size(), 84u);
  EXPECT_TRUE(decrypt_archive(key, empty).plaintext.empty());

  // Fields outside the authenticated part change nothing.
  for (std::size_t offset : {8u, 16u, 47u, 60u, 67u}) {
    // The offsets are the start of the time at 8, both ends of the reserved bytes at 16 and 47,
    // and both ends of the length at 60 and 67. The nonce at 48 to 59 is left out because changing
    // it breaks decryption.
    auto copy = a;
    copy[offset] ^= 0x55;
    EXPECT_EQ(decrypt_archive(key, copy).plaintext, plain) << offset;
  }
  // The checks run in the order length, magic, version, type, and then authentication. The last
  // row damages magic and version together and expects the magic to be reported, which pins that
  // order.
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    std::string text;
  };
  const std::string auth = "bkz decryption failed (wrong key or corrupted)";
  const Case cases[] = {
      {"83 bytes", [](auto& f) { f.resize(83); }, "bkz too short: 83 bytes"},
      {"magic", [](auto& f) { f[3] = '2'; }, "invalid BKZ magic"},
      {"version 0", [](auto& f) { f[4] = 0; }, "unsupported BKZ version: 0"},
      {"version 2", [](auto& f) { f[4] = 2; }, "unsupported BKZ version: 2"},
      {"type 2", [](auto& f) { f[5] = 2; }, "unknown backup type: 2"},
      {"nonce", [](auto& f) { f[50] ^= 1; }, auth},
      {"ciphertext", [](auto& f) { f[70] ^= 1; }, auth},
      {"tag", [](auto& f) { f.back() ^= 1; }, auth},
      {"magic before version", [](auto& f) { f[0] = 'X', f[4] = 9; }, "invalid BKZ magic"},
  };
  for (const auto& c : cases) {
    // A new copy for each row, since damage edits in place and an earlier fault would otherwise
    // hide the later one.
    auto copy = a;
    c.damage(copy);
    EXPECT_EQ(failure_of([&] { decrypt_archive(key, copy); }), c.text) << c.what;
  }
  // Only the second input differs from the key above, so both inputs take part in the derived key.
  // A wrong key gives the same text as a damaged file.
  BackupKey other = BackupKey::derive(filled(1), filled(3));
  EXPECT_EQ(failure_of([&] { decrypt_archive(other, a); }), auth);
}

TEST(TarArchive, BuildsTheTreeUnderItsRootAndReadsBackWithExtraction) {
  tolvarek_test::TempDir dir;
  fs::path src = dir.path() / "src";
  fs::create_directories(src / "db");
  // A component of 120 characters is longer than the 100-byte name field of a tar header, so the
  // round trip also covers paths that need more than the plain header.
  fs::create_directories(src / "files" / "invoices" / "2024" / std::string(120, 'n'));
  write_bytes(src / "db" / "vandrelix.db3", bytes_of("database"));
  write_bytes(src / "files" / "invoices" / "2024" / std::string(120, 'n') / "fact_1.pdf", bytes_of("%PDF"));
  auto compressed = build_archive(src, "backup-7");
  auto tar = decompress_archive(compressed);
  EXPECT_EQ(detect_root_prefix(tar), "backup-7");
  fs::path staging = dir.path() / "staging";
  // The root name is removed on the way out: backup-7/db/vandrelix.db3 lands in staging/db and not
  // in staging/backup-7/db.
  extract_tar_hardened(tar, staging, "backup-7");
  EXPECT_EQ(read_bytes(staging / "db" / "vandrelix.db3"), bytes_of("database"));
  EXPECT_EQ(read_bytes(staging / "files" / "invoices" / "2024" / std::string(120, 'n') / "fact_1.pdf"),
            bytes_of("%PDF"));

  // An empty folder gives the root entry alone.
  fs::create_directories(dir.path() / "empty");
  auto empty_tar = decompress_archive(build_archive(dir.path() / "empty", "backup-1"));
  EXPECT_EQ(detect_root_prefix(empty_tar), "backup-1");
  fs::path staging2 = dir.path() / "staging2";
  extract_tar_hardened(empty_tar, staging2, "backup-1");
  // The root entry stands for the staging folder itself, so nothing appears inside it.
  EXPECT_TRUE(fs::is_empty(staging2));

  // Several frames are all read; garbage is refused.
  auto two = compressed;
  two.insert(two.end(), compressed.begin(), compressed.end());
  // Two frames one after the other unpack to the tar twice over. A reader that stopped at the
  // first frame would return half of that.
  EXPECT_EQ(decompress_archive(two).size(), 2 * tar.size());
  // Finding the prefix at position 0 means the text starts with it; the rest of the message is not
  // compared.
  EXPECT_EQ(failure_of([&] { decompress_archive(bytes_of("not zstd at all")); }).rfind("zstd decompress: ", 0), 0u);
  auto cut = compressed;
  // Half a frame has to be an error, since returning what could be unpacked so far would pass off
  // a broken backup as a short one.
  cut.resize(cut.size() / 2);
  EXPECT_EQ(failure_of([&] { decompress_archive(cut); }).rfind("zstd decompress: ", 0), 0u);
}

// A tree large enough to be compressed by several threads is still one frame that names its size,
// and the tar inside is the one built on its own.
TEST(TarArchive, ALargeTreeIsOneFrameWithItsContentSize) {
  tolvarek_test::TempDir dir;
  fs::path src = dir.path() / "src";
  fs::create_directories(src / "files" / "invoices");
  // The fixed seed gives the same noise on every run, and random bytes hardly compress, so the
  // compressed side stays large too.
  std::mt19937_64 rng(7);
  std::vector<unsigned char> noise(3 << 20);
  for (int i = 0; i < 5; ++i) {
    for (auto& b : noise) b = static_cast<unsigned char>(rng());
    write_bytes(src / "files" / "invoices" / ("fact_" + std::to_string(i) + ".pdf"), noise);
  }
  const auto tar = build_tar(src, "backup-9");
  // Five files of 3 MiB are exactly 15 MiB of content; the headers push the tar above that.
  ASSERT_GT(tar.size(), 15u << 20);
  const auto compressed = build_archive(src, "backup-9");
  // The first frame is as long as the whole output, so no second frame follows it.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(compressed.data(), compressed.size()), compressed.size());
  EXPECT_EQ(ZSTD_getFrameContentSize(compressed.data(), compressed.size()), tar.size());
  const auto back = decompress_archive(compressed);
  // The tar was built in a separate pass over the same tree, so equality also means that two
  // passes over unchanged files give identical bytes.
  EXPECT_TRUE(back == tar);
}

// The size announced in the frame is computed before the tar is written: it must hold for long
// names and link targets (extra records), empty files and sizes just past a block. GNU tar reads
// what is written.
TEST(TarArchive, TheSizeKnownBeforehandIsTheWrittenSizeAndGnuTarReadsIt) {
  tolvarek_test::TempDir dir;
  struct Tree {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  // Content is padded to blocks of 512 bytes, so the sizes 0, 1, 512 and 513 take 0, 1, 1 and 2
  // blocks. With backup-3/ in front, even the shortest of the long names passes 100 bytes: 9 + 99
  // = 108. The long link points at nothing, so it can only be stored by its target text.
  const Tree trees[] = {
      {"empty folder", [](const fs::path&) {}},
      {"block edges",
       [](const fs::path& r) {
         write_bytes(r / "empty", {});
         write_bytes(r / "one", bytes_of("1"));
         write_bytes(r / "block", std::vector<unsigned char>(512, 'b'));
         write_bytes(r / "block+1", std::vector<unsigned char>(513, 'c'));
       }},
      {"long names",
       [](const fs::path& r) {
         fs::create_directories(r / std::string(99, 'd') / std::string(120, 'e'));
         write_bytes(r / std::string(99, 'd') / std::string(120, 'e') / std::string(200, 'f'), bytes_of("deep"));
         write_bytes(r / std::string(100, 'g'), bytes_of("hundred"));
       }},
      {"links",
       [](const fs::path& r) {
         write_bytes(r / "target", bytes_of("t"));
         fs::create_symlink("target", r / "short-link");
         fs::create_symlink(std::string(150, 'x'), r / "long-link");
       }},
  };
  for (const auto& t : trees) {
    const fs::path src = dir.path() / "src" / t.what;
    fs::create_directories(src);
    t.make(src);
    const auto tar = build_tar(src, "backup-3");
    // The size worked out from the listing alone has to equal the length of the tar that was
    // really written.
    EXPECT_EQ(tar_size(list_tree(src, "backup-3")), tar.size()) << t.what;
    const fs::path file = dir.path() / (std::string(t.what) + ".tar");
    write_bytes(file, tar);
    const fs::path out = dir.path() / "gnu" / t.what;
    fs::create_directories(out);
    // The quotes are needed because the tree names, and so the paths, contain spaces. A nonzero
    // result stops the test, as there would be nothing useful to compare.
    ASSERT_EQ(std::system(("tar -x -f '" + file.string() + "' -C '" + out.string() + "'").c_str()), 0) << t.what;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      const fs::path back = out / "backup-3" / e.path().lexically_relative(src);
      // Links are tested first because is_regular_file follows them: short-link would count as a
      // file, and long-link, whose target does not exist, would fall through to the folder check.
      if (e.is_symlink()) {
        EXPECT_EQ(fs::read_symlink(back), fs::read_symlink(e.path())) << back;
      } else if (e.is_regular_file()) {
        EXPECT_EQ(read_bytes(back), read_bytes(e.path())) << back;
      } else {
        EXPECT_TRUE(fs::is_directory(back)) << back;
      }
    }
  }
}

// A file stores exactly the size taken when it was listed: one cut short meanwhile gets zeros,
// one grown meanwhile is cut, and each digest is of the bytes stored (so the manifest and the
// archive agree whatever happened to the file).
TEST(TarArchive, AFileStoresTheSizeItWasListedWithAndItsDigestIsOfThoseBytes) {
  tolvarek_test::TempDir dir;
  fs::create_directories(dir.path() / "src" / "db");
  write_bytes(dir.path() / "src" / "db" / "shrunk", bytes_of("abcd"));
  write_bytes(dir.path() / "src" / "db" / "grown", bytes_of("0123456789abcdefghij"));
  std::vector<TarItem> items = list_tree(dir.path() / "src", "r");
  for (auto& item : items) {
    // Changing the listed size has the same effect as a file changing after it was listed: shrunk
    // has 4 bytes but is listed with 10, grown has 20 but is listed with 5.
    if (item.name == "r/db/shrunk") item.st.st_size = 10;
    if (item.name == "r/db/grown") item.st.st_size = 5;
  }
  std::vector<unsigned char> tar;
  std::vector<crypto::Sha256Digest> digests;
  // The tar is handed to the callback piece by piece, and the pieces are joined here in order. The
  // digests share their index with items.
  write_tar(
      items, [&](std::span<const unsigned char> p) { tar.insert(tar.end(), p.begin(), p.end()); }, &digests);
  EXPECT_EQ(tar.size(), tar_size(items));
  extract_tar_hardened(tar, dir.path() / "x", "r");
  // The explicit length keeps the six zeros that fill "abcd" up to 10 bytes; a plain literal would
  // end at the first one.
  const std::map<std::string, std::string> stored = {{"r/db/shrunk", std::string("abcd\0\0\0\0\0\0", 10)},
                                                     {"r/db/grown", "01234"}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto it = stored.find(items[i].name);
    // Skipping comes before substr below, which drops the leading r/ and would throw on a name
    // shorter than two characters.
    if (it == stored.end()) continue;
    const auto back = read_bytes(dir.path() / "x" / items[i].name.substr(2));
    EXPECT_EQ(std::string(back.begin(), back.end()), it->second) << it->first;
    // The digest covers the stored bytes: the filler zeros count for the shortened file, and the
    // part cut off the grown one does not.
    EXPECT_EQ(digests[i], crypto::sha256(bytes_of(it->second))) << it->first;
  }
}

TEST(Tkbackup, PacksAndUnpacksAndRefusesBadFramesInCheckOrder) {
  tolvarek_test::TempDir dir;
  fs::path art = dir.path() / "art";
  fs::create_directories(art);
  write_bytes(art / "manifest.json", bytes_of("{\"m\":1}"));
  write_bytes(art / "backup-1.BKZ", bytes_of("upper case is not ours"));
  // Only a lower-case .bkz counts as the archive, so this folder has a manifest and no archive.
  EXPECT_EQ(failure_of([&] { bundle(art); }), "archive .bkz absente de l'artefact");
  write_bytes(art / "backup-1.bkz", bytes_of("ARCHIVE"));
  auto container = bundle(art);
  // The frame is 4 bytes of magic, 1 of version and 4 for the manifest length, followed by 7 bytes
  // of manifest and 7 of archive, 23 in all.
  ASSERT_EQ(container.size(), 9u + 7u + 7u);
  EXPECT_EQ(container[4], 1);
  unbundle(container, dir.path() / "out");
  EXPECT_EQ(read_bytes(dir.path() / "out" / "manifest.json"), bytes_of("{\"m\":1}"));
  // The archive comes out under a fixed name, not as the backup-1.bkz it was packed from.
  EXPECT_EQ(read_bytes(dir.path() / "out" / "restored.bkz"), bytes_of("ARCHIVE"));
  auto v0 = container;
  // Version 0 is accepted in this container, while the archive format refuses it. The call passes
  // by not throwing.
  v0[4] = 0;
  unbundle(v0, dir.path() / "out0");

  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    std::string text;
  };
  // Setting byte 5, the lowest of the manifest length, to 0xff announces 255 bytes where 14
  // follow. The last two rows end exactly where the archive should begin, once after a 7-byte
  // manifest and once after an empty one.
  const Case cases[] = {
      {"8 bytes", [](auto& c) { c.resize(8); }, "fichier .tkbackup tronqué (en-tête)"},
      {"magic", [](auto& c) { c[0] = 'X'; }, "format .tkbackup invalide"},
      {"version 2", [](auto& c) { c[4] = 2; }, "fichier .tkbackup plus récent que cette version de l'application"},
      {"m past the end", [](auto& c) { c[5] = 0xff; }, "fichier .tkbackup tronqué (manifest)"},
      {"no archive", [](auto& c) { c.resize(9 + 7); }, "fichier .tkbackup tronqué (archive bkz absente)"},
      {"9 bytes m=0", [](auto& c) { c.resize(9), c[5] = 0; }, "fichier .tkbackup tronqué (archive bkz absente)"},
  };
  for (const auto& c : cases) {
    auto copy = container;
    c.damage(copy);
    fs::path out = dir.path() / (std::string("bad-") + c.what);
    EXPECT_EQ(failure_of([&] { unbundle(copy, out); }), c.text) << c.what;
    // A refused container does not even create the output folder, so the frame has to be checked
    // before anything is written.
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
}

TEST(ArtifactManifest, WritesIndentedOrderedJsonAndReadsStrictly) {
  BackupArtifactManifest m;
  m.app_version = "1.2.3";
  m.created_at = 5;
  m.salt_backup = std::string(43, 'A') + "=";
  m.wrapped_master_key = "d2s=";
  m.entries = {{"db/vandrelix.db3", std::string(64, 'a'), 10}};
  const std::string text = serialize_manifest(m);
  // These 25 characters fix the two-space indent and format_version as the first field. The test
  // did not set that field, so 1 is what a new manifest carries.
  EXPECT_EQ(text.substr(0, 25), "{\n  \"format_version\": 1,\n");
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(parse_manifest(text).entries.at(0).size, 10u);

  nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
  // Edits a copy and returns its text, so each row starts from the intact manifest. The ordered
  // type keeps the fields in their written order.
  auto with = [&](auto edit) {
    nlohmann::ordered_json copy = j;
    edit(copy);
    return copy.dump();
  };
  // Reading is strict about known fields only; an unknown one is passed over.
  EXPECT_NO_THROW(parse_manifest(with([](auto& c) { c["unknown"] = 1; })));
  struct Case {
    std::string text;
    std::string expected_part;
  };
  // With sha256 and size both gone, sha256 is the one reported. The duplicate row is written out
  // by hand because assigning through j would overwrite the first value. 256 is one more than 8
  // bits can hold.
  const Case cases[] = {
      {with([](auto& c) { c.erase("salt_backup"); }), "missing field `salt_backup`"},
      {with([](auto& c) { c["entries"][0].erase("size"); }), "missing field `size`"},
      {with([](auto& c) { c["entries"][0].erase("sha256"), c["entries"][0].erase("size"); }), "missing field `sha256`"},
      {"{\"entries\":[{\"name\":\"a\",\"name\":\"b\",\"sha256\":\"x\",\"size\":1}]}", "duplicate field `name`"},
      {with([](auto& c) { c["entries"][0]["size"] = -1; }), "size"},
      {with([](auto& c) { c["format_version"] = 256; }), "format_version"},
      {"{", "parse"},
  };
  for (const auto& c : cases) {
    std::string failure = failure_of([&] { parse_manifest(c.text); });
    EXPECT_EQ(failure.rfind("parse manifest: ", 0), 0u) << failure;
    EXPECT_NE(failure.find(c.expected_part), std::string::npos) << failure;
  }
}

// A store file made by an independent AES-GCM under the settings label and the key derived
// from the master key 11..11.
TEST(SettingsStore, ReadsAnIndependentlyMadeFile) {
  tolvarek_test::TempDir dir;
  const std::string hex =
      "000102030405060708090a0bfcc25e58825d94a7c179d287e8da8d5dcbea926602a88a1892fcbd3c9773dfa202dd2c59cd4df3d185eb0b"
      "56a3add0ec6c4c79e2a0c023bffaaed61d3776bbc958d366e839becf4045f14721fbb2effc2dead9ed20ab53c9bc4aa7adb6d65e83891d"
      "a930024c5207dd3aa45cc27824fe3c554d65b519b108a68f0325a5eb76cdf8db074f45edbd3fbe6eafa33d8fe36f9a9e0cc7517f7fb235"
      "41dc7ec18c4c8bd181f98152e51d073ba1f280452cf6ed62ad8f4e101b0f9cc86b95e153bc4f8b3c13b77d51d7b7506aa45b4d7ad5d921"
      "a63cebe2b75ff09b01658389643f272d5d46f2c937973dee8e4c2412b0dfa6db668541187b7096cbbf7f8cdbf3c1838ef1ce55bfba08a2"
      "0c49da8b9859bdc2a03731b535e1745925cc6f75ba24b9b3e3d7b7e5142c7c";
  std::vector<unsigned char> file;
  // Two hex digits make one byte, so the text must have an even length.
  for (std::size_t i = 0; i < hex.size(); i += 2)
    file.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  fs::path db = dir.path() / "vandrelix.db3";
  // The loader gets only the database path and derives the store's path from it, so the file has
  // to lie exactly there. The database itself is not needed and is never created.
  write_bytes(bkm_path_for_db(db), file);
  Manifest m = load_manifest_for_state(filled(0x11), db);
  EXPECT_EQ(m.last_backup_at, 5u);
  // Off is a value read from the file, as the default without a file is on.
  EXPECT_FALSE(m.schedule.cloud_auto_enabled);
  // The next backup is the last one plus the interval: 24 hours are 86400 seconds, so 5 becomes
  // 86405.
  EXPECT_EQ(status_from(m).next_backup_at, 5u + 86400u);
}

TEST(SettingsStore, DefaultsWithoutFileAndRefusesDamagedOrForeignFiles) {
  tolvarek_test::TempDir dir;
  fs::path db = dir.path() / "vandrelix.db3";
  Manifest d = load_manifest_for_state(filled(7), db);
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.salt_backup, crypto::base64_encode(std::array<unsigned char, 32>{}));
  EXPECT_TRUE(d.schedule.auto_enabled && d.schedule.cloud_auto_enabled && d.include.attachments);
  EXPECT_EQ(d.schedule.interval_hours, 24u);
  // Automatic backups are on, but with no earlier backup there is no time to count from.
  EXPECT_FALSE(status_from(d).next_backup_at);
  // Loading the defaults does not write them; the file first appears with record_last_backup.
  EXPECT_FALSE(fs::exists(bkm_path_for_db(db)));

  record_last_backup(filled(7), db, 1000);
  const auto first = read_bytes(bkm_path_for_db(db));
  record_last_backup(filled(7), db, 1000);
  EXPECT_NE(read_bytes(bkm_path_for_db(db)), first);  // fresh nonce
  Manifest after = load_manifest_for_state(filled(7), db);
  EXPECT_EQ(after.last_backup_at, 1000u);
  EXPECT_EQ(after.last_backup_type, "full");
  EXPECT_EQ(status_from(after).next_backup_at, 1000u + 86400u);
  // The fields are auto_enabled, interval_hours and cloud_auto_enabled. 168 hours times 3600 gives
  // the 604800 seconds expected below.
  after.schedule = {true, 168, true};
  EXPECT_EQ(status_from(after).next_backup_at, 1000u + 604800u);
  after.schedule.auto_enabled = false;
  // Switching automatic backups off removes the next time but keeps the record of the last one.
  EXPECT_FALSE(status_from(after).next_backup_at);
  EXPECT_EQ(status_from(after).last_backup_at, 1000u);

  // Another master key: refused, and a recording attempt leaves the file as it was.
  const auto stored = read_bytes(bkm_path_for_db(db));
  EXPECT_EQ(failure_of([&] { load_manifest_for_state(filled(8), db); }),
            "bkm decryption failed (wrong key or corrupted)");
  // Recording reads the existing store before it writes, so a wrong key fails while the old file
  // is still whole.
  EXPECT_EQ(failure_of([&] { record_last_backup(filled(8), db, 5); }),
            "bkm decryption failed (wrong key or corrupted)");
  EXPECT_EQ(read_bytes(bkm_path_for_db(db)), stored);
  // A nonce of 12 bytes and a tag of 16 already take 28, so 27 cannot hold even an empty record.
  write_bytes(bkm_path_for_db(db), std::vector<unsigned char>(27, 1));
  EXPECT_EQ(failure_of([&] { load_manifest_for_state(filled(7), db); }), "bkm file too short");
}

TEST(SettingsStore, RecordJsonRules) {
  const std::string salt = "\"salt_backup\":\"x\"";
  const std::string schedule = "\"schedule\":{\"auto_enabled\":true,\"interval_hours\":12}";
  const std::string include = "\"include\":{\"db\":true,\"invoices\":false,\"attachments\":true}";
  // Version 0 and an unknown field are both accepted here.
  Manifest m = parse_store_record("{\"version\":0," + salt + "," + schedule + "," + include + ",\"extra\":1}");
  EXPECT_TRUE(m.schedule.cloud_auto_enabled);  // absent reads as on
  EXPECT_FALSE(m.include.invoices);
  struct Case {
    std::string text;
    std::string part;
  };
  // The rows show what is refused: a missing section or version, a repeated version, a number such
  // as 300 that does not fit 8 bits, and text after the end of the record.
  const Case cases[] = {
      {"{\"version\":1," + salt + "," + schedule + "}", "missing field `include`"},
      {"{" + salt + "," + schedule + "," + include + "}", "missing field `version`"},
      {"{\"version\":1,\"version\":1," + salt + "," + schedule + "," + include + "}", "duplicate field `version`"},
      {"{\"version\":300," + salt + "," + schedule + "," + include + "}", "version"},
      {"{\"version\":1," + salt + "," + schedule + "," + include + "} x", ""},
  };
  for (const auto& c : cases) {
    std::string failure = failure_of([&] { parse_store_record(c.text); });
    EXPECT_EQ(failure.rfind("bkm json parse error: ", 0), 0u) << failure;
    EXPECT_NE(failure.find(c.part), std::string::npos) << failure;
  }
  // The match is on "lock" anywhere in the text, whatever its case, so "unlocked" and "block"
  // count as well. A text without it comes back unchanged.
  EXPECT_EQ(normalize_lock_error("Database LOCKED"), "database locked");
  EXPECT_EQ(normalize_lock_error("vault unlocked?"), "database locked");
  EXPECT_EQ(normalize_lock_error("block device"), "database locked");
  EXPECT_EQ(normalize_lock_error("disk full"), "disk full");
}

// Damaged copies of every reader's input never crash it: each answers a BackupError or a value.
TEST(BackupReaders, SurviveRandomDamage) {
  tolvarek_test::TempDir dir;
  BackupKey key = BackupKey::derive(filled(1), filled(2));
  auto bkz = encrypt_archive(key, bytes_of("payload"), {});
  // The container is put together by hand, so unbundle is tested on a valid frame that did not
  // come from bundle.
  std::vector<unsigned char> tkb = bytes_of("TKB1");
  tkb.push_back(1);
  BackupArtifactManifest m;
  m.entries = {{"a", "b", 1}};
  const std::string manifest = serialize_manifest(m);
  // The manifest length goes in as four bytes, lowest first, by shifting 0, 8, 16 and 24 bits.
  for (int i = 0; i < 4; ++i) tkb.push_back(static_cast<unsigned char>(manifest.size() >> (8 * i)));
  tkb.insert(tkb.end(), manifest.begin(), manifest.end());
  tkb.insert(tkb.end(), bkz.begin(), bkz.end());
  // A fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    auto damage = [&](std::vector<unsigned char> v) {
      int flips = 1 + static_cast<int>(rng() % 4);
      // The value XORed in lies between 1 and 255, never 0, so each flip really changes its byte.
      for (int k = 0; k < flips && !v.empty(); ++k) v[rng() % v.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
      // About one copy in three is also cut. Taking the remainder by size + 1 allows every length
      // from 0 to the full one and never divides by zero.
      if (rng() % 3 == 0) v.resize(rng() % (v.size() + 1));
      return v;
    };
    auto b = damage(bkz);
    // Only BackupError is caught, here and below; any other exception ends the test as a failure.
    try {
      decrypt_archive(key, b);
    } catch (const BackupError&) {
    }
    auto t = damage(tkb);
    try {
      // Each round gets its own folder, so files unpacked in one round cannot influence the next.
      unbundle(t, dir.path() / ("u" + std::to_string(round)));
    } catch (const BackupError&) {
    }
    auto mt = damage(bytes_of(manifest));
    try {
      parse_manifest(std::string(mt.begin(), mt.end()));
    } catch (const BackupError&) {
    }
    try {
      // The store reader gets the damaged manifest, so even where the JSON survives, the record
      // has the wrong shape.
      parse_store_record(std::string(mt.begin(), mt.end()));
    } catch (const BackupError&) {
    }
  }
  // There is no value to compare: getting through all 400 rounds is the result.
  SUCCEED();
}
