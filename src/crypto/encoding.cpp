/*
 * Converts bytes to text as standard base64, URL-safe base64 or hex, and decodes standard base64
 * strictly. Encoding takes three bytes at a time as a 24-bit number and cuts it into four 6-bit
 * table indexes; decoding reverses this and rejects text that the encoder could not have produced.
 * The URL-safe form is made by rewriting the standard one. Secret hex is built in a SecureBuffer
 * sized in full at the start, so no growing string leaves copies behind.
 */
#include "crypto/encoding.h"

#include <array>

namespace tolvarek_desktop::crypto {

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789abcdef";

// Inverse of kB64: the 6-bit value of a symbol, or -1. The padding sign also gives -1, so
// base64_decode has to handle it first.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::span<const unsigned char> data) {
  // Written through a pointer into the sized string: appending one character at a time costs
  // several times the encoding itself on attachment-sized inputs.
  std::string out((data.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
    o[0] = kB64[(v >> 18) & 63];
    o[1] = kB64[(v >> 12) & 63];
    o[2] = kB64[(v >> 6) & 63];
    o[3] = kB64[v & 63];
    o += 4;
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    // One byte fills the first symbol and the top 2 bits of the second; the other 4 bits stay
    // zero, so "M" gives "TQ==".
    const unsigned v = unsigned{data[i]} << 16;
    o[0] = kB64[(v >> 18) & 63];
    o[1] = kB64[(v >> 12) & 63];
    o[2] = '=';
    o[3] = '=';
  } else if (rest == 2) {
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8);
    o[0] = kB64[(v >> 18) & 63];
    o[1] = kB64[(v >> 12) & 63];
    o[2] = kB64[(v >> 6) & 63];
    o[3] = '=';
  }
  return out;
}

std::vector<unsigned char> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw Base64Error("invalid length " + std::to_string(text.size()));
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> v{};
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, only in its last one or two places, and only trailing.
        if (!last || j < 2) throw Base64Error("invalid padding at offset " + std::to_string(i + j));
        ++pad;
        v[j] = 0;
        continue;
      }
      // A symbol after padding, as in "QQ=A".
      if (pad) throw Base64Error("invalid padding at offset " + std::to_string(i + j));
      v[j] = b64_value(c);
      if (v[j] < 0) throw Base64Error("invalid symbol at offset " + std::to_string(i + j));
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // The bits below the last whole byte must be zero, or several texts would decode to the same
    // bytes: "QQ==" gives 0x41, but "QR==" leaves 0x1000 and is refused.
    if (pad == 2 && (n & 0xFFFF) != 0) throw Base64Error("invalid trailing bits at offset " + std::to_string(i + 1));
    if (pad == 1 && (n & 0xFF) != 0) throw Base64Error("invalid trailing bits at offset " + std::to_string(i + 2));
    out.push_back(static_cast<unsigned char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(n >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

std::string hex_encode(std::span<const unsigned char> data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char b : data) {
    // High digit first: 0xAF gives "af".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

SecureBuffer hex_encode_secret(std::span<const unsigned char> data) {
  SecureBuffer out(data.size() * 2);
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = static_cast<unsigned char>(kHex[data[i] >> 4]);
    out[2 * i + 1] = static_cast<unsigned char>(kHex[data[i] & 15]);
  }
  return out;
}

}  // namespace tolvarek_desktop::crypto

namespace tolvarek_desktop::crypto {

std::string base64url_encode_unpadded(std::span<const unsigned char> data) {
  // Without its padding the text may have a length that is not a multiple of 4, which
  // base64_decode refuses.
  std::string out = base64_encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tolvarek_desktop::crypto
