/*
 * Makes version 4 and version 5 UUID texts, both written out by uuid_text. That function only
 * formats, so the version and variant bits must already be in the bytes: uuid_v4_text sets them
 * for random input, name_uuid_v5 for a digest.
 */
#include "crypto/uuid.h"

#include <openssl/sha.h>

#include <algorithm>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/error.h"

namespace tolvarek_desktop::crypto {

std::string random_uuid_v4(RandomFill fill) {
  std::array<unsigned char, 16> bytes;
  fill(bytes);
  return uuid_v4_text(bytes);
}

namespace {

std::string uuid_text(const std::array<unsigned char, 16>& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace

std::string uuid_v4_text(std::array<unsigned char, 16> b) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return uuid_text(b);
}

std::string name_uuid_v5(std::string_view namespace_text, std::string_view name) {
  std::vector<unsigned char> input;
  for (std::size_t i = 0; i < namespace_text.size(); ++i) {
    // Hyphens are skipped wherever a pair would start, so 32 bare digits pass too.
    if (namespace_text[i] == '-') continue;
    // A last digit without a partner must stop here, or ++i would read past the view.
    if (i + 1 >= namespace_text.size()) throw CryptoError("invalid UUID namespace");
    const int hi = hex_digit_value(namespace_text[i]);
    const int lo = hex_digit_value(namespace_text[++i]);
    if (hi < 0 || lo < 0) throw CryptoError("invalid UUID namespace");
    input.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  if (input.size() != 16) throw CryptoError("invalid UUID namespace");
  input.insert(input.end(), name.begin(), name.end());
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(input.data(), input.size(), digest);
  std::array<unsigned char, 16> b;
  // Keeps the first 16 of the 20 digest bytes.
  std::copy(digest, digest + 16, b.begin());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return uuid_text(b);
}

}  // namespace tolvarek_desktop::crypto
