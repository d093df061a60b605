#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/rfc3339.h"
#include "services/account/account_error.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

// The whole content of "config.toml" in the application configuration directory. It holds the
// account tokens: the file is only ever readable by its owner.
struct LocalConfig {
  std::optional<std::uint32_t> config_schema_version;
  std::optional<std::string> device_id;
  std::optional<std::string> auth_token;
  std::optional<std::string> refresh_token;
  std::optional<domain::UtcInstant> access_expires_at;
  // Tokens were removed while the keyring did not answer: whatever it still holds was signed
  // out and is never read back. Written only when set; cleared once the keyring is emptied or
  // holds new tokens.
  bool keyring_tokens_revoked = false;

  bool operator==(const LocalConfig&) const = default;
};

inline constexpr std::uint32_t kCurrentConfigSchemaVersion = 2;

// "<config dir>/config.toml"; absent when the handle knows no configuration directory.
std::optional<std::filesystem::path> local_config_path(const runtime::AppHandle& app);

// The TOML text of the file, one key per line in the record's order, absent fields left out.
// Fails (Io) only for a text that is not valid UTF-8.
std::variant<std::string, AccountError> render_local_config(const LocalConfig& config);

// Keys the record does not know are ignored; a value of the wrong type, a version beyond 32 bits
// or a malformed expiry fails the whole text (Io).
std::variant<LocalConfig, AccountError> parse_local_config(std::string_view text);

// A missing (or unqueryable) file is the empty record. Nothing is created.
std::variant<LocalConfig, AccountError> read_local_config(const runtime::AppHandle& app);

// Replaces the whole file, creating it and its directory when missing; the file ends up with mode
// 0600 whatever it had before. Goes through a temporary file and a rename, so a reader never sees
// half a file. A record without tokens removes them: from the keyring, or, when it does not
// answer, by marking in the file that what it still holds is signed out.
std::optional<AccountError> write_local_config(const runtime::AppHandle& app, const LocalConfig& config);

// Creates the directory that holds `path`, with its missing ancestors.
std::optional<AccountError> ensure_parent(const std::filesystem::path& path);

// Read-modify-write operations; the result is the error's message. A file that cannot be read is
// left as it is. They all take one process-wide lock, so two of them never lose each other's change.
std::optional<std::string> update_local_config(const runtime::AppHandle& app,
                                               const std::function<void(LocalConfig&)>& change);
std::optional<std::string> clear_auth_token(const runtime::AppHandle& app);
std::optional<std::string> clear_refresh_token(const runtime::AppHandle& app);
// Stores a new session: the refresh token only when one is given, the expiry always (absent
// removes it). The version and the device identifier are kept.
std::optional<std::string> persist_oauth_session(const runtime::AppHandle& app, const std::string& access_token,
                                                 const std::optional<std::string>& refresh_token,
                                                 const std::optional<domain::UtcInstant>& expires_at);

}  // namespace tolvarek_desktop::services
