/*
 * Tests the signing key pair from its encrypted file format up to the service that creates, loads,
 * replaces and forgets it. The service tests run in a temporary directory: initialize with a
 * database key loads or generates the pair, after which the service can sign until zeroize_keys.
 * File contents, permissions and captured log records are checked alongside the key id, which
 * serves as the identity of a pair. The failure cases separate a key that cannot be decrypted,
 * which is replaced, from one that cannot be read, which is left alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "logging/log_test_support.h"
#include "services/vault/keys/crypto_transport.h"
#include "support/byte_files.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using services::CryptoError;
using services::CryptoTransportService;
namespace fs = std::filesystem;

namespace {

using tolvarek_test::read_bytes;
using tolvarek_test::unhex;

constexpr std::string_view kDbKey = "c3f723e315e31551bfcef25d4a619fac60c794b74119cbfaf5d8d01200da419d";
// Differs from kDbKey in the first two hex characters, enough to stand for another vault.
constexpr std::string_view kOtherDbKey = "00f723e315e31551bfcef25d4a619fac60c794b74119cbfaf5d8d01200da419d";

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so
  // the result compares directly with values such as 0600.
  return st.st_mode & 07777;
}

// Directory iteration has no defined order; the set makes an exact comparison possible, which also
// exposes leftover files.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Collects log records for the lifetime of the object. Tests create it before the service whose
// messages they check. The layer is shared with the pipeline and declared first, so the pipeline
// is destroyed before this reference to the layer is released.
struct Captured {
  std::shared_ptr<tolvarek_test::CaptureLayer> layer = std::make_shared<tolvarek_test::CaptureLayer>();
  std::unique_ptr<tolvarek_test::ScopedPipeline> pipeline;
  Captured() {
    logging::PipelineOptions options;
    options.console = nullptr;
    options.extra_layers.push_back(layer);
    pipeline = std::make_unique<tolvarek_test::ScopedPipeline>(std::move(options));
  }
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (auto& r : layer->records())
      if (r.target == target) out.push_back(r.message);
    return out;
  }
};

// Needs a service holding a key: verifying_key_bytes() is empty before a successful initialize and
// after zeroize_keys, and it is dereferenced here.
std::string kid_of(const CryptoTransportService& s) {
  return services::practitioner_kid_sync(*s.verifying_key_bytes());
}

}  // namespace

TEST(SigningKeyFile, DecryptsAFileWrittenByAnotherImplementation) {
  // HKDF(db key text, salt 40..4f, signing label) then AES-256-GCM of seed 60..7f (Python).
  const auto file = unhex(
      "404142434445464748494a4b4c4d4e4f505152535455565758595a5b48e054491ec182615afc7dc488dd2fb4b6f2ae425976ebc23d"
      "cf31cd03a36084efe96ab70abb0d12e67ba09d47d8a7a9");
  // The 76 bytes are 16 of salt, 12 of nonce, 32 of encrypted seed and 16 of tag. The key enters
  // the derivation as its hex text, not as decoded bytes.
  const auto pair = services::decrypt_signing_key(file, kDbKey);
  EXPECT_EQ(crypto::hex_encode(pair.public_key()), "174553b456dddfc6908ecab1c101fe6ab21e2baa0617795b7d43a63482993fd5");
  EXPECT_EQ(services::practitioner_kid_sync(pair.public_key()),
            "68894d58f18f2c34d49eb2f4b110e042cd0f3150a4dc39243d7f63bd598c0783");
}

TEST(SigningKeyFile, DecryptionErrors) {
  auto error = [](std::span<const unsigned char> bytes) -> std::pair<CryptoError::Kind, std::string> {
    try {
      services::decrypt_signing_key(bytes, kDbKey);
    } catch (const CryptoError& e) {
      return {e.kind(), e.what()};
    }
    return {CryptoError::Kind::KeyGeneration, "(no error)"};
  };
  // 27 is one byte less than salt plus nonce (16 + 12), so this is refused before any decryption
  // and reported as a storage error.
  EXPECT_EQ(error(std::vector<unsigned char>(27, 0)),
            std::make_pair(CryptoError::Kind::KeyStorage, std::string("key storage error: encrypted key too short")));
  const auto seed = crypto::random_array<32>();
  auto file = services::encrypt_signing_key(seed, kOtherDbKey);
  auto [kind, text] = error(file);
  EXPECT_EQ(kind, CryptoError::Kind::Decryption);
  EXPECT_EQ(text.rfind("decryption failed: AES decrypt seed: ", 0), 0u) << text;
  // 40 bytes get past the length check but leave 12 after salt and nonce, less than a tag, so the
  // kind is Decryption and not KeyStorage.
  EXPECT_EQ(error(std::span(file).first(40)).first, CryptoError::Kind::Decryption);
  // encrypt_signing_key accepts a seed of any length given here; with the right key the tag
  // verifies, and the 31 bytes are caught by the length check that follows.
  const std::vector<unsigned char> short_seed(31, 9);
  EXPECT_EQ(error(services::encrypt_signing_key(short_seed, kDbKey)),
            std::make_pair(CryptoError::Kind::Decryption, std::string("decryption failed: invalid seed length")));
}

TEST(CryptoTransport, FirstUnlockCreatesPrivateFilesAndLaterUnlocksReuseThem) {
  Captured logs;
  tolvarek_test::TempDir dir;
  // Neither "data" nor "keys" has been created by the test, so initialize has to make the whole
  // path.
  const fs::path keys = dir.path() / "data" / "keys";
  CryptoTransportService service(keys.string());
  service.initialize(kDbKey);

  EXPECT_EQ(fs::file_size(keys / "practitioner_signing.key"), 76u);
  EXPECT_EQ(fs::file_size(keys / "practitioner_signing.pub"), 32u);
  EXPECT_EQ(mode_of(keys), 0700u);
  EXPECT_EQ(mode_of(keys / "practitioner_signing.key"), 0600u);
  EXPECT_EQ(mode_of(keys / "practitioner_signing.pub"), 0600u);
  EXPECT_EQ(files_in(keys), (std::set<std::string>{"practitioner_signing.key", "practitioner_signing.pub"}));
  EXPECT_EQ(logs.messages("crypto"),
            (std::vector<std::string>{"no signing keypair found, generating", "signing keypair generated and stored",
                                      "signing key loaded"}));
  const auto loaded = logs.layer->with_message("signing key loaded");
  ASSERT_EQ(loaded.size(), 1u);
  const std::string kid = kid_of(service);
  EXPECT_EQ(loaded[0].fields.at(0).first, "kid");
  EXPECT_EQ(loaded[0].fields.at(0).second, kid);
  EXPECT_EQ(kid.size(), 64u);
  EXPECT_EQ(crypto::hex_encode(read_bytes(keys / "practitioner_signing.pub")),
            crypto::hex_encode(*service.verifying_key_bytes()));

  const auto key_file = read_bytes(keys / "practitioner_signing.key");
  CryptoTransportService again(keys.string());
  again.initialize(kDbKey);
  EXPECT_EQ(kid_of(again), kid);
  // Identical bytes show that a later unlock reads the key file without writing it again.
  EXPECT_EQ(read_bytes(keys / "practitioner_signing.key"), key_file);

  const std::string msg = "POST /v1/snapshots";
  // Signed by the second instance and verified with the public key of the first, which proves that
  // the private half survived the round trip through the file.
  const auto sig = again.sign_message(std::span(reinterpret_cast<const unsigned char*>(msg.data()), msg.size()));
  EXPECT_TRUE(crypto::ed25519_verify(*service.verifying_key_bytes(),
                                     std::span(reinterpret_cast<const unsigned char*>(msg.data()), msg.size()), sig));
}

TEST(CryptoTransport, MissingPublicFileMakesANewPair) {
  tolvarek_test::TempDir dir;
  CryptoTransportService service(dir.str());
  service.initialize(kDbKey);
  const std::string kid = kid_of(service);
  fs::remove(dir.path() / "practitioner_signing.pub");
  // The key file is still there and fits this database key, yet a pair counts as present only with
  // both files. The key id therefore changes, and signatures made from now on no longer match the
  // earlier public key.
  service.initialize(kDbKey);
  EXPECT_NE(kid_of(service), kid);
  EXPECT_TRUE(fs::exists(dir.path() / "practitioner_signing.pub"));
}

// A key file left by an earlier vault is unusable under this one for good: it is kept aside and a
// working pair replaces it, instead of every unlock running without a signing key.
TEST(CryptoTransport, KeysOfAnotherVaultAreMovedAsideAndReplaced) {
  Captured logs;
  tolvarek_test::TempDir dir;
  {
    CryptoTransportService old_vault(dir.str());
    old_vault.initialize(kOtherDbKey);
  }
  // Read before the second service starts, because its initialize moves both files.
  const auto old_key = read_bytes(dir.path() / "practitioner_signing.key");
  const auto old_pub = read_bytes(dir.path() / "practitioner_signing.pub");

  CryptoTransportService service(dir.str());
  service.initialize(kDbKey);
  ASSERT_TRUE(service.has_signing_key());
  EXPECT_EQ(read_bytes(dir.path() / "practitioner_signing.key.old"), old_key);
  EXPECT_EQ(read_bytes(dir.path() / "practitioner_signing.pub.old"), old_pub);
  EXPECT_NE(crypto::hex_encode(*service.verifying_key_bytes()), crypto::hex_encode(old_pub));
  EXPECT_EQ(mode_of(dir.path() / "practitioner_signing.key"), 0600u);
  const auto warnings =
      logs.layer->with_message("signing key cannot be decrypted by this vault — moved aside, generating a new pair");
  // One warning covers the pair, although two files are moved.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warn);
  EXPECT_EQ(warnings[0].target, "crypto");

  // Once more, with a truncated file: the second copy does not overwrite the first.
  std::ofstream(dir.path() / "practitioner_signing.key", std::ios::binary | std::ios::trunc) << "short";
  // The five bytes of "short" fail the length check instead of the tag, and are handled the same
  // way: moved aside and replaced. Since the .old name is taken, the copy gets the suffix .old.1.
  service.initialize(kDbKey);
  EXPECT_TRUE(fs::exists(dir.path() / "practitioner_signing.key.old.1"));
  EXPECT_EQ(read_bytes(dir.path() / "practitioner_signing.key.old"), old_key);
  // The new pair is stable from here on.
  const std::string kid = kid_of(service);
  CryptoTransportService next(dir.str());
  next.initialize(kDbKey);
  EXPECT_EQ(kid_of(next), kid);
}

TEST(CryptoTransport, UnreadableKeyFileFailsWithoutTouchingAnything) {
  tolvarek_test::TempDir dir;
  // With both names present the service tries to load instead of generating a pair. The key path
  // is a directory, so reading it fails whatever the permissions of the user running the test.
  std::ofstream(dir.path() / "practitioner_signing.pub") << std::string(32, 'p');
  fs::create_directory(dir.path() / "practitioner_signing.key");
  CryptoTransportService service(dir.str());
  try {
    service.initialize(kDbKey);
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.kind(), CryptoError::Kind::KeyStorage);
    EXPECT_EQ(std::string(e.what()).rfind("key storage error: read signing key: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(service.has_signing_key());
  EXPECT_FALSE(service.verifying_key_bytes());
  // A read error may be temporary, so the key must be neither renamed nor replaced: the same two
  // names remain and no .old copy appears.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"practitioner_signing.key", "practitioner_signing.pub"}));
}

TEST(CryptoTransport, LockedServiceRefusesToSign) {
  Captured logs;
  tolvarek_test::TempDir dir;
  CryptoTransportService service(dir.str());
  const unsigned char msg[] = {1, 2, 3};
  // initialize has not run yet, so signing must throw instead of creating a key on demand.
  try {
    service.sign_message(msg);
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.kind(), CryptoError::Kind::SigningKeyUnavailable);
    EXPECT_STREQ(e.what(), "signing key not available");
  }
  service.initialize(kDbKey);
  EXPECT_NO_THROW(service.sign_message(msg));
  service.zeroize_keys();
  EXPECT_FALSE(service.has_signing_key());
  EXPECT_FALSE(service.verifying_key_bytes());
  // After zeroize_keys the service is back in its initial state, and signing needs another
  // initialize.
  EXPECT_THROW(service.sign_message(msg), CryptoError);
  EXPECT_EQ(logs.layer->with_message("signing keys zeroized").size(), 1u);
  // The files outlive the lock.
  EXPECT_TRUE(fs::exists(dir.path() / "practitioner_signing.key"));
}
