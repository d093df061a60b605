/*
 * Reads minisign public keys and signatures from their text forms and checks a message against
 * them. Keys and signatures may come as plain text or wrapped once more in Base64; the parsers
 * tell these forms apart by the untrusted comment prefix and by decoded length, then copy the
 * fields out of fixed byte offsets. Verification takes the two parsed values and needs the key ids
 * to match, the signature to hold for the message and the global signature to hold for the trusted
 * comment, in that order. Parsers return a value or an error text, and malformed Base64 is
 * reported the same way.
 */
#include "services/updater/minisign.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "crypto/blake2b.h"
#include "crypto/encoding.h"

namespace tolvarek_desktop::services::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign itself refuses comments longer than this; a signature file is a few hundred bytes.
constexpr std::size_t kMaxFileSize = 8192;

// The views point into `text`, which must outlive them. Both line endings are accepted and empty
// lines at the end are dropped, so "a\r\nb\n\n" gives "a" and "b"; an empty line in the middle is
// kept and counts towards the totals the parsers demand.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::optional<std::vector<unsigned char>> decode(std::string_view text) {
  try {
    return crypto::base64_decode(text);
  } catch (const crypto::Base64Error&) {
    return std::nullopt;
  }
}

std::string as_text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::variant<MinisignPublicKey, std::string> key_from_line(std::string_view line) {
  auto raw = decode(line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
  // offsets 2 and 10 used below.
  if (!raw || raw->size() != 42) return std::string("the public key line is not a minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::string("the public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::variant<MinisignPublicKey, std::string> key_from_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::string("the public key is not a minisign public key file");
  return key_from_line(lines[1]);
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
  std::string out;
  char buf[3];
  // Walks from the last byte to the first because the id is shown as a little-endian number: the
  // bytes E4 50 73 21 C6 BC 13 2A print as "2A13BCC6217350E4". The decrement sits in the condition
  // so that the unsigned index stops after 0 instead of wrapping.
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    out += buf;
  }
  return out;
}

std::variant<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return std::string("no update public key is configured");
  if (text.size() > kMaxFileSize) return std::string("the public key is too long");
  if (text.starts_with(kUntrusted)) return key_from_file(text);
  auto raw = decode(text);
  if (!raw) return std::string("the public key is not valid Base64");
  // A key line decodes to exactly 42 bytes. The wrapped file cannot have that length, since its
  // 19-character prefix and the 56-character key line already exceed it, so the size alone decides
  // between the two forms.
  if (raw->size() == 42) return key_from_line(text);
  std::string file = as_text(*raw);
  if (!std::string_view(file).starts_with(kUntrusted))
    return std::string("the public key is not a minisign public key");
  return key_from_file(file);
}

std::variant<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  if (text.size() > kMaxFileSize) return std::string("the signature is too long");
  auto lines = lines_of(text);
  if (lines.size() != 4) return std::string("the signature is not a minisign signature (expected four lines)");
  if (!lines[0].starts_with(kUntrusted)) return std::string("the signature has no untrusted comment line");
  if (!lines[2].starts_with(kTrusted)) return std::string("the signature has no trusted comment line");
  auto sig = decode(lines[1]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return std::string("the signature line is malformed");
  MinisignSignature out;
  // The two algorithms differ only in the case of the second letter, and verify_minisign relies on
  // this flag to choose between the message and its digest.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else {
    return std::string("the signature uses an unknown algorithm");
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // The prefix is cut off because the global signature covers only the text after it; keeping it
  // would make verification fail.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3]);
  if (!global || global->size() != 64) return std::string("the global signature line is malformed");
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::variant<MinisignSignature, std::string> parse_encoded_minisign_signature(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.starts_with(kUntrusted)) return parse_minisign_signature(text);
  // Base64 turns three bytes into four characters, so a file of 8192 bytes takes 10924 and fits
  // under this limit of 16384. The decoded text then meets the stricter limit in
  // parse_minisign_signature.
  if (text.size() > kMaxFileSize * 2) return std::string("the signature is too long");
  auto raw = decode(text);
  if (!raw) return std::string("the signature is not valid Base64");
  return parse_minisign_signature(as_text(*raw));
}

std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::span<const unsigned char> message,
                                           const MinisignSignature& signature) {
  // Comparing the ids first lets a signature by another key be reported as that, with both ids,
  // instead of as damaged data.
  if (signature.key_id != key.key_id) {
    return "the signature was made with another key (key id " + key_id_text(signature.key_id) + ", expected " +
           key_id_text(key.key_id) + ")";
  }
  bool valid = false;
  if (signature.prehashed) {
    // In this mode the 64-byte digest is itself the message that was signed.
    crypto::Blake2b512Digest digest = crypto::blake2b512(message);
    valid = crypto::ed25519_verify(key.key, digest, signature.signature);
  } else {
    valid = crypto::ed25519_verify(key.key, message, signature.signature);
  }
  if (!valid) return std::string("the signature does not match the data");
  // Rebuilds what the global signature was made over: a comment of 20 bytes gives 64 + 20 = 84
  // bytes. Order and content must match exactly.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!crypto::ed25519_verify(key.key, global, signature.global_signature))
    return std::string("the signature's trusted comment has been altered");
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::updater
