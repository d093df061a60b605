#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tolvarek_desktop::services {

// The two account tokens as a keyring keeps them.
struct KeyringTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  bool operator==(const KeyringTokens&) const = default;
};

// Where the account tokens rest when the desktop offers a keyring. "config.toml" then keeps
// only its version, the device identifier and the expiry. Every call is bounded in time and never
// asks the user anything; a keyring that would have to is treated as absent.
class TokenKeyring {
 public:
  virtual ~TokenKeyring() = default;
  virtual bool available() = 0;
  // The tokens stored for this installation's device identifier, absent when there are none.
  virtual std::optional<KeyringTokens> load(const std::string& device_id) = 0;
  // Replaces what is stored (for any device identifier) by these tokens.
  virtual bool store(const std::string& device_id, const KeyringTokens& tokens) = 0;
  virtual bool clear() = 0;
};

// The process's keyring, none by default: only the application's start-up installs one, so that
// nothing else (the tests among them) ever reaches the user's keyring.
void install_token_keyring(std::shared_ptr<TokenKeyring> keyring);
std::shared_ptr<TokenKeyring> installed_token_keyring();

}  // namespace tolvarek_desktop::services
