#include "crypto/uuid.h"

namespace tolvarek_desktop::crypto {

std::string random_uuid_v4(RandomFill fill) {
  std::array<unsigned char, 16> bytes;
  fill(bytes);
  return uuid_v4_text(bytes);
}

std::string uuid_v4_text(std::array<unsigned char, 16> b) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace tolvarek_desktop::crypto
