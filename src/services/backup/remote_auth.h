#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::services::backup {

// What a snapshot call carries to prove the installation made it.
struct SignedFields {
  std::string nonce;  // Base64 of the 16 nonce bytes
  std::uint64_t timestamp = 0;
  std::string signature;  // Base64 of the Ed25519 signature
};

// The signed text: "{nonce}:{timestamp}:{body}", the body exactly as given.
std::string signed_text(const std::string& nonce_b64, std::uint64_t timestamp, std::string_view body_json);

// Signs with the practitioner's key. Throws BackupError "sign: signing key not available" while locked.
SignedFields signed_request_fields(const CryptoTransportService& keys, const std::array<unsigned char, 16>& nonce,
                                   std::string_view body_json, std::uint64_t timestamp);

}  // namespace tolvarek_desktop::services::backup
