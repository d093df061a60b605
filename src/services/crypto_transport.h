#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tolvarek_desktop::services {

// Holds the practitioner's signing key pair while the vault is unlocked. Created empty with the
// keys directory (not created here); unlock loads the keys, lock wipes them.
class CryptoTransportService {
 public:
  explicit CryptoTransportService(std::string keys_dir) : keys_dir_(std::move(keys_dir)) {}
  ~CryptoTransportService();

  const std::string& keys_dir() const { return keys_dir_; }

  void set_keys(std::vector<unsigned char> signing_key, std::vector<unsigned char> public_key);
  bool has_signing_key() const;

  // Overwrites the signing key with zeros and empties both slots; logs "signing keys zeroized".
  void zeroize_keys();

 private:
  std::string keys_dir_;
  mutable std::shared_mutex signing_mutex_;
  std::optional<std::vector<unsigned char>> signing_key_;
  mutable std::shared_mutex public_mutex_;
  std::optional<std::vector<unsigned char>> public_key_;
};

}  // namespace tolvarek_desktop::services
