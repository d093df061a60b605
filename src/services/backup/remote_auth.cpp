/*
 * Builds the proof that goes with a snapshot call by signing the nonce, the time and the body as
 * one text.
 */
#include "services/backup/remote_auth.h"

#include "crypto/encoding.h"
#include "services/backup/backup_error.h"

namespace tolvarek_desktop::services::backup {

std::string signed_text(const std::string& nonce_b64, std::uint64_t timestamp, std::string_view body_json) {
  std::string text = nonce_b64;
  text += ':';
  text += std::to_string(timestamp);
  text += ':';
  text += body_json;
  return text;
}

SignedFields signed_request_fields(const CryptoTransportService& keys, const std::array<unsigned char, 16>& nonce,
                                   std::string_view body_json, std::uint64_t timestamp) {
  SignedFields out;
  out.nonce = crypto::base64_encode(nonce);
  out.timestamp = timestamp;
  // The text takes the nonce in its Base64 form, the same string that is returned in the fields.
  // With nonce N, timestamp 5 and body {} it reads N:5:{}.
  const std::string text = signed_text(out.nonce, timestamp, body_json);
  try {
    auto signature = keys.sign_message({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    out.signature = crypto::base64_encode(signature);
  } catch (const std::exception& e) {
    throw BackupError(std::string("sign: ") + e.what());
  }
  return out;
}

}  // namespace tolvarek_desktop::services::backup
