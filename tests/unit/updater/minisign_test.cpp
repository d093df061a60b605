// The minisign reader and verifier against files written by the minisign tool itself (golden/) and
// against keys and signatures made here, with each way a signature can be wrong.
#include "services/updater/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "updater/updater_test_support.h"

namespace tolvarek_desktop::services::updater {
namespace {

using tolvarek_test::updater::b64;
using tolvarek_test::updater::bytes_of;
using tolvarek_test::updater::ReleaseKey;

// The directory comes from a build-time macro, so the files are found in the source tree. A
// missing file reads as empty text, which the parsers then refuse with their own message.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(TOLVAREK_TEST_SOURCE_DIR) + "/tests/unit/updater/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// On an error the reason is recorded first; std::get then throws because the variant holds the
// text, which ends the test instead of going on with an invalid key.
MinisignPublicKey key_of(const std::string& text) {
  auto key = parse_minisign_public_key(text);
  if (auto* e = std::get_if<std::string>(&key)) ADD_FAILURE() << *e;
  return std::get<MinisignPublicKey>(key);
}

// Works like `key_of`: the parser's reason is recorded before std::get throws, so it is for
// signatures expected to parse. Tests of malformed files call the parser directly.
MinisignSignature signature_of(const std::string& text) {
  auto sig = parse_minisign_signature(text);
  if (auto* e = std::get_if<std::string>(&sig)) ADD_FAILURE() << *e;
  return std::get<MinisignSignature>(sig);
}

TEST(MinisignGolden, VerifiesBothAlgorithmsAsTheToolWroteThem) {
  MinisignPublicKey key = key_of(golden("minisign.pub"));
  EXPECT_EQ(key_id_text(key.key_id), "2A13BCC6217350E4");  // as the tool prints it in the comment

  // In the prehashed form the signature covers a BLAKE2b hash of the file, in the legacy form the
  // file's bytes. The flag read from the signature tells the verifier which one to use.
  MinisignSignature hashed = signature_of(golden("payload.bin.minisig"));
  EXPECT_TRUE(hashed.prehashed);
  // The stored comment is the text after the `trusted comment: ` prefix, with its tabs kept.
  EXPECT_EQ(hashed.trusted_comment, "timestamp:1766000000\tfile:payload.bin\thashed");
  EXPECT_EQ(verify_minisign(key, bytes_of(golden("payload.bin")), hashed), std::nullopt);

  MinisignSignature legacy = signature_of(golden("payload-legacy.bin.minisig"));
  EXPECT_FALSE(legacy.prehashed);
  EXPECT_EQ(verify_minisign(key, bytes_of(golden("payload-legacy.bin")), legacy), std::nullopt);
}

TEST(MinisignGolden, RefusesAlteredPayloadAndComment) {
  MinisignPublicKey key = key_of(golden("minisign.pub"));
  for (const char* name : {"payload.bin", "payload-legacy.bin"}) {
    SCOPED_TRACE(name);
    std::string payload = golden(name);
    MinisignSignature sig = signature_of(golden(std::string(name) + ".minisig"));
    std::string altered = payload;
    // Flips one bit of the first byte and keeps the length; the check with an added "x" covers a
    // changed length.
    altered[0] ^= 0x20;
    EXPECT_EQ(verify_minisign(key, bytes_of(altered), sig), "the signature does not match the data");
    EXPECT_NE(verify_minisign(key, bytes_of(payload + "x"), sig), std::nullopt);

    // The data and its signature still match here, so only the global signature, which covers the
    // signature and the trusted comment together, can notice the change. It comes last because it
    // spoils `sig` for the checks above.
    sig.trusted_comment += " file:other.bin";
    EXPECT_EQ(verify_minisign(key, bytes_of(payload), sig), "the signature's trusted comment has been altered");
  }
}

TEST(MinisignPublicKeyForms, FileTextItsBase64AndTheBareLineAreTheSameKey) {
  std::string file = golden("minisign.pub");
  // Drops the comment line and then the trailing newlines, leaving the bare key line.
  std::string line = file.substr(file.find('\n') + 1);
  line.erase(line.find_last_not_of("\n") + 1);
  // 152 Base64 characters hold 112 to 114 bytes, so a key file with a longer or shorter comment
  // line would change this size.
  std::string setting = b64(file);
  EXPECT_EQ(setting.size(), 152u);  // the stored form of the built-in key
  MinisignPublicKey a = key_of(file), b = key_of(setting), c = key_of(line);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.key, c.key);
  EXPECT_EQ(a.key_id, c.key_id);
}

TEST(MinisignPublicKeyForms, RefusesWhatIsNotAKey) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Keeps its newline, so the text appended in the cases below starts a third line.
  std::string good_line = golden("minisign.pub").substr(golden("minisign.pub").find('\n') + 1);
  // 42 bytes is the length of a real key: 2 for the algorithm, 8 for the key id and 32 for the
  // key. With the right length, the reader gets as far as the algorithm letters, which are the
  // fault here.
  std::vector<unsigned char> sodium_key(42, 0);
  sodium_key[0] = 'X';
  sodium_key[1] = 'y';
  // The message depends on the form. Text without a comment line is treated as Base64, so "hello
  // world" decodes to 11 bytes and fails on its length. Text with a comment line must have exactly
  // one key line after it, and "AAAA", only 3 bytes decoded, is then blamed on that line.
  const std::vector<Case> cases = {
      {"", "no update public key is configured"},
      {"not base64 !!", "the public key is not valid Base64"},
      {b64(std::string("hello world")), "the public key is not a minisign public key"},
      {b64(sodium_key), "the public key is not an Ed25519 minisign key"},
      {"untrusted comment: x\n", "the public key is not a minisign public key file"},
      {"untrusted comment: x\n" + good_line + "extra line\n", "the public key is not a minisign public key file"},
      {"untrusted comment: x\nAAAA\n", "the public key line is not a minisign public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_minisign_public_key(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
}

TEST(MinisignSignatures, MadeWithTheCryptoApiVerifyInBothAlgorithms) {
  ReleaseKey release;
  MinisignPublicKey key = key_of(release.public_key_setting());
  auto message = bytes_of(std::string(100000, 'r'));
  for (bool prehashed : {true, false}) {
    ReleaseKey::SignOptions o;
    o.prehashed = prehashed;
    // Base64 of the whole signature file is the form that a manifest carries in its `signature`
    // field.
    auto sig = parse_encoded_minisign_signature(b64(release.sign(message, o)));
    ASSERT_TRUE(std::holds_alternative<MinisignSignature>(sig));
    EXPECT_EQ(std::get<MinisignSignature>(sig).prehashed, prehashed);
    EXPECT_EQ(verify_minisign(key, message, std::get<MinisignSignature>(sig)), std::nullopt);
  }
  // The signature file's own text is read as well as its Base64.
  EXPECT_TRUE(std::holds_alternative<MinisignSignature>(parse_encoded_minisign_signature(release.sign(message))));
}

TEST(MinisignSignatures, EachFaultIsRefusedWithItsReason) {
  ReleaseKey release, other;
  MinisignPublicKey key = key_of(release.public_key_file());
  auto message = bytes_of("release bytes");
  struct Case {
    const char* name;
    std::string signature_file;
    std::string expected;
  };
  // Each option set changes one thing, so each refusal can be traced to a single cause.
  ReleaseKey::SignOptions bad_sig, bad_global, shown_comment, foreign_id;
  bad_sig.corrupt_signature = true;
  bad_global.corrupt_global_signature = true;
  shown_comment.trusted_comment_shown = "timestamp:1766000000\tfile:something-else";
  // The options hold a pointer to the id inside `other`, so `other` has to outlive the signing
  // below.
  foreign_id.key_id_written = &other.key_id();
  // In the last case the right key made the signature and only the written id is foreign. It is
  // still reported as another key and not as a mismatch with the data, so the ids decide before
  // the signature does.
  const std::vector<Case> cases = {
      {"corrupt signature", release.sign(message, bad_sig), "the signature does not match the data"},
      {"corrupt global signature", release.sign(message, bad_global),
       "the signature's trusted comment has been altered"},
      {"comment changed", release.sign(message, shown_comment), "the signature's trusted comment has been altered"},
      {"other key", other.sign(message), "the signature was made with another key"},
      {"other key id written", release.sign(message, foreign_id), "the signature was made with another key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = verify_minisign(key, message, signature_of(c.signature_file));
    ASSERT_TRUE(refused.has_value());
    // Only the start is compared, because the message for a wrong key goes on to name that key's
    // id.
    EXPECT_EQ(refused->rfind(c.expected, 0), 0u) << *refused;
  }
  // The wrong key's id is named, so a release signed with a retired key is recognisable.
  auto refused = verify_minisign(key, message, signature_of(other.sign(message)));
  EXPECT_NE(refused->find(key_id_text(other.key_id())), std::string::npos);
}

TEST(MinisignSignatures, MalformedFilesAreRefused) {
  ReleaseKey release;
  std::string good = release.sign(bytes_of("x"));
  std::vector<std::string> lines;
  std::stringstream in(good);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The cases below replace lines by position: untrusted comment, signature, trusted comment,
  // global signature.
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> l) {
    std::string out;
    for (auto& s : l) out += s + "\n";
    return out;
  };
  // 74 bytes is the length of a real signature line: 2 for the algorithm, 8 for the key id and 64
  // for the signature. A shorter value would be called malformed before its algorithm was looked
  // at.
  std::vector<unsigned char> unknown_alg(74, 0);
  unknown_alg[0] = 'R';
  unknown_alg[1] = 'S';
  struct Case {
    std::string text;
    std::string error;
  };
  // One line is dropped or replaced at a time, and the others stay as signed. "AAAA" decodes to 3
  // bytes, too short for either signature line. The 9000 characters also form a single line, yet
  // the length is what is reported, so the size limit is applied before the lines are counted.
  const std::vector<Case> cases = {
      {"", "the signature is not a minisign signature (expected four lines)"},
      {join({lines[0], lines[1], lines[2]}), "the signature is not a minisign signature (expected four lines)"},
      {join({"comment: x", lines[1], lines[2], lines[3]}), "the signature has no untrusted comment line"},
      {join({lines[0], lines[1], "comment: x", lines[3]}), "the signature has no trusted comment line"},
      {join({lines[0], "AAAA", lines[2], lines[3]}), "the signature line is malformed"},
      {join({lines[0], b64(unknown_alg), lines[2], lines[3]}), "the signature uses an unknown algorithm"},
      {join({lines[0], lines[1], lines[2], "AAAA"}), "the global signature line is malformed"},
      {std::string(9000, 'a'), "the signature is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = parse_minisign_signature(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
  // Windows line ends are read the same.
  std::string crlf;
  for (auto& l : lines) crlf += l + "\r\n";
  EXPECT_TRUE(std::holds_alternative<MinisignSignature>(parse_minisign_signature(crlf)));
  // This text is neither a signature file nor Base64, so the reader that accepts both forms ends
  // with the Base64 error.
  EXPECT_EQ(std::get<std::string>(parse_encoded_minisign_signature("@@@")), "the signature is not valid Base64");
}

}  // namespace
}  // namespace tolvarek_desktop::services::updater
