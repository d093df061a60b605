#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "crypto/ed25519.h"

namespace tolvarek_desktop::services::updater {

// Minisign's formats, as its command-line tool writes them.
//
// Public key file (two lines):
//   untrusted comment: minisign public key <KEY ID>
//   base64( "Ed" || key id (8 bytes) || Ed25519 public key (32 bytes) )
//
// Signature file (four lines):
//   untrusted comment: <free text, not authenticated>
//   base64( algorithm (2 bytes) || key id (8 bytes) || signature (64 bytes) )
//   trusted comment: <text>
//   base64( global signature (64 bytes) )
//
// The algorithm "Ed" signs the file itself; "ED" signs its BLAKE2b-512 digest (minisign's default
// since 0.10). The global signature signs the 64 signature bytes followed by the trusted comment's
// text, so the trusted comment cannot be altered either. The key id shows as 16 upper-case hex
// digits of the 8 bytes read as a little-endian number.
using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  crypto::Ed25519PublicKey key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  MinisignKeyId key_id{};
  crypto::Ed25519Signature signature{};
  std::string trusted_comment;
  crypto::Ed25519Signature global_signature{};
};

// "2A13BCC6217350E4".
std::string key_id_text(const MinisignKeyId& id);

// Accepts the key file's text, the Base64 encoding of that text (how the application's built-in
// key is stored) or the key line alone. The error text otherwise.
std::variant<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Reads a signature file's text. The error text when it is not one.
std::variant<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// A signature as carried inside a manifest: the Base64 encoding of the signature file (the
// signature file's own text is accepted as well).
std::variant<MinisignSignature, std::string> parse_encoded_minisign_signature(std::string_view text);

// Empty when `message` carries a valid signature by `key` and its trusted comment is intact; else
// why not.
std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::span<const unsigned char> message,
                                           const MinisignSignature& signature);

}  // namespace tolvarek_desktop::services::updater
